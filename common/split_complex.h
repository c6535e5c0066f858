#pragma once

// The plane pair types live in the public header; this name is kept for the
// code inside the tree.
#include "kbgrid/complex.h"
