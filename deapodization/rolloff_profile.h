#pragma once

// rolloff_profile is declared with the public deapodization interface.
#include "kbgrid/deapodize.h"
