#pragma once
// OpenCV's capture headers, when the build has them. OpenCV 4.6 headers use enum arithmetic that
// C++20 deprecates, so their warnings are silenced here and nowhere else.

#ifdef MORVELIN_HAVE_OPENCV
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#pragma GCC diagnostic pop
#endif
