#pragma once
// Blur measure: how sharp an image is, as the average width in pixels of its vertical edges.
// A sharp image has narrow edges and a small value; a blurred one wide edges and a large value.
// The model runner keeps evidence images only below a limit (8.5 for the anti-spoofing frame,
// 9.5 for the open-eye frame, 9.0 for the mouth reference crop).
//
//   double blur = cv_sdk_detector_finance_idcard_get_image_num_for_degree(frame, width, height);
//   if (blur < 8.5) { /* sharp enough */ }
//
// Input images are 3 bytes per pixel, rows of width x 3 bytes without padding (the engine's
// frame buffers, blue, green, red). Grey is (76 b0 + 150 b1 + 30 b2) >> 8 over the bytes in
// their stored order, so the weight 76 falls on blue in the engine's buffers.
//
// An image that cannot be measured gives 0 (which callers read as sharp): a null pointer, a
// side below 5 pixels, or a width x height that is not positive or does not fit a 32-bit signed
// integer. Nothing outside the width x height pixels is read.
//
// Pure functions with no state; safe on any thread. The cv_nv_finance_idcard_* functions are
// twins of the first three, identical in behaviour.

// Grey conversion, then the measure.
double cv_sdk_detector_finance_idcard_get_image_num_for_degree(const unsigned char* image, int width, int height);
// Converts into the caller's grey buffer of width x height bytes; nothing is written for a size
// that cannot be measured (see above) or a null pointer.
void cv_finance_sdk_detector_rgb_2_gray(const unsigned char* src, unsigned char* gray, int width, int height);
// The measure of a grey image, one byte per pixel, rows of width bytes.
double cv_finance_get_img_blur_degree(const unsigned char* gray, int width, int height);

double cv_nv_finance_idcard_get_image_num_for_degree(const unsigned char* image, int width, int height);
void cv_nv_finance_idcard_rgb_2_gray(const unsigned char* src, unsigned char* gray, int width, int height);
double cv_nv_finance_idcard_get_img_blur_degree(const unsigned char* gray, int width, int height);
