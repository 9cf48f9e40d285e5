// The float type of the Pd the tested objects are built for: float, or
// double in a build for Pd64 (PD_FLOATSIZE 64).  The tests' values, models
// and expectations are written in it, so that one case states the same
// behaviour in both builds.
#pragma once

#if defined(PD_FLOATSIZE) && PD_FLOATSIZE == 64
using pdfloat = double;
#else
using pdfloat = float;
#endif
