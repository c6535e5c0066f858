// Marks a plug-in built for the interleaved-complex API, the way mkoctfile
// -R2018a does: GNU Octave's loader looks for this symbol to decide how to
// hand complex arrays to mexFunction.
extern "C" const int __mx_has_interleaved_complex__ = 1;
