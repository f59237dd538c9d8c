// Linked into every program of the address-sanitizer build: what the
// prebuilt speech library leaks and no call of ours can free, so that a leak
// report is always one of ours.
//
// Matched by the library's file name, which the leak checker knows without
// a symbolizer (the probe runs with an environment of three variables, where
// none is found). What it leaks: espeak-ng, inside it, never frees the voice
// it replaces (1,344 bytes a voice), and a model the runtime refuses throws
// out of the engine's creation after the handle's box was allocated (8
// bytes), a box never handed to us. Our own objects around the library's
// handles are allocated outside it, so a handle we keep and never destroy is
// still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsherpa-onnx-c-api.so\n"; }
