/* A stand-in for another release of the sherpa-onnx C library: every
   function the detector uses, and a version the program does not accept. */
const char* SherpaOnnxGetVersionStr(void) { return "2.0.1"; }
const void* SherpaOnnxCreateVoiceActivityDetector(const void* config, float seconds) { return 0; }
void SherpaOnnxDestroyVoiceActivityDetector(const void* p) {}
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const void* p, const float* s, int n) {}
int SherpaOnnxVoiceActivityDetectorEmpty(const void* p) { return 1; }
int SherpaOnnxVoiceActivityDetectorDetected(const void* p) { return 0; }
void SherpaOnnxVoiceActivityDetectorClear(const void* p) {}
void SherpaOnnxVoiceActivityDetectorReset(const void* p) {}
