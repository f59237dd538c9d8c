/*
 * Opens the sherpa-onnx shared library at run time and turns its exported names into a table of
 * function pointers. sherpa_api_load has three gates in order: the library opens, the
 * voice-activity functions are all there, and the version string equals kSherpaVersion. A failure
 * at one of them leaves api null and the reason in error. sherpa_api runs it once and keeps the
 * outcome for the life of the process, a refusal included.
 */
#include "audio/sherpa_api.hpp"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"

#ifndef CORVANE_SPEECH_DIR
#error "CORVANE_SPEECH_DIR must name the build's speech folder"
#endif

namespace corvane::engine::vad {
namespace {

// The slot's own type decides the cast, and nothing compares it with the library's real signature,
// so the declarations have to match. A missing name leaves the slot as it was and joins the list,
// so one error can name them all.
template <typename F>
bool resolve(void* lib, const char* name, F& slot, std::string& missing) {
  void* p = ::dlsym(lib, name);
  if (!p) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  slot = reinterpret_cast<F>(p);
  return true;
}

}  // namespace

std::filesystem::path speech_build_dir() { return std::filesystem::path(CORVANE_SPEECH_DIR); }
std::filesystem::path sherpa_build_library_dir() { return speech_build_dir() / "lib"; }

SherpaLoad sherpa_api_load(const std::vector<std::filesystem::path>& dirs) {
  SherpaLoad out;
  void* lib = nullptr;
  std::string tried;
  for (const auto& dir : dirs) {
    std::filesystem::path p = dir / kSherpaLibraryName;
    std::error_code ec;
    // A folder without the file is passed over in silence; only a file that is there and does not
    // load adds to the reasons.
    if (!std::filesystem::exists(p, ec)) continue;
    // RTLD_NOW binds every symbol now, so an unmet dependency fails here, where the search can go
    // on, and not at a later call.
    lib = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib) {
      out.library = p.string();
      break;
    }
    const char* e = ::dlerror();
    tried += fmt::format("{}: {}; ", p.string(), e ? e : "?");
  }
  if (!lib) {
    // A name without a slash makes dlopen search the system's path.
    lib = ::dlopen(kSherpaLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib) {
      out.library = kSherpaLibraryName;
    } else {
      const char* e = ::dlerror();
      out.error = fmt::format("{}{}", tried, e ? e : kSherpaLibraryName);
      return out;
    }
  }

  auto api = std::make_unique<SherpaApi>();
  std::string missing;
  resolve(lib, "SherpaOnnxGetVersionStr", api->GetVersionStr, missing);
  resolve(lib, "SherpaOnnxCreateVoiceActivityDetector", api->CreateVoiceActivityDetector, missing);
  resolve(lib, "SherpaOnnxDestroyVoiceActivityDetector", api->DestroyVoiceActivityDetector, missing);
  resolve(lib, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", api->VoiceActivityDetectorAcceptWaveform,
          missing);
  resolve(lib, "SherpaOnnxVoiceActivityDetectorEmpty", api->VoiceActivityDetectorEmpty, missing);
  resolve(lib, "SherpaOnnxVoiceActivityDetectorDetected", api->VoiceActivityDetectorDetected, missing);
  resolve(lib, "SherpaOnnxVoiceActivityDetectorClear", api->VoiceActivityDetectorClear, missing);
  resolve(lib, "SherpaOnnxVoiceActivityDetectorReset", api->VoiceActivityDetectorReset, missing);
  // The voices' functions all or none: a build without them still detects
  // voice activity, and the voices report the library as missing.
  std::string tts_missing;
  resolve(lib, "SherpaOnnxCreateOfflineTts", api->CreateOfflineTts, tts_missing);
  resolve(lib, "SherpaOnnxDestroyOfflineTts", api->DestroyOfflineTts, tts_missing);
  resolve(lib, "SherpaOnnxOfflineTtsSampleRate", api->OfflineTtsSampleRate, tts_missing);
  resolve(lib, "SherpaOnnxOfflineTtsNumSpeakers", api->OfflineTtsNumSpeakers, tts_missing);
  resolve(lib, "SherpaOnnxOfflineTtsGenerateWithConfig", api->OfflineTtsGenerateWithConfig, tts_missing);
  resolve(lib, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", api->DestroyOfflineTtsGeneratedAudio, tts_missing);
  if (!tts_missing.empty()) {
    api->CreateOfflineTts = nullptr;
    api->OfflineTtsGenerateWithConfig = nullptr;
  }
  if (!missing.empty()) {
    out.error = fmt::format("{} nu are funcțiile {}", out.library, missing);
    ::dlclose(lib);
    return out;
  }
  // Called only after the check above: with the name missing this pointer would be null.
  const char* version = api->GetVersionStr();
  if (!version || std::strcmp(version, kSherpaVersion) != 0) {
    out.error = fmt::format("{} are versiunea {}, nu {}", out.library, version ? version : "?", kSherpaVersion);
    ::dlclose(lib);
    return out;
  }
  // The library itself stays loaded: the table points into it.
  out.api = std::move(api);
  return out;
}

const SherpaApi* sherpa_api() {
  // The static's initialiser runs once even when several threads arrive together; the others wait
  // for it.
  static const SherpaApi* api = [] {
    SherpaLoad l = sherpa_api_load({sherpa_build_library_dir()});
    if (!l.api) log::warn("engine/vad", "sherpa-onnx refuzat, detecția vocii merge după nivel: {}", l.error);
    // The process's table lives as long as the process.
    return l.api.release();
  }();
  return api;
}

}  // namespace corvane::engine::vad
