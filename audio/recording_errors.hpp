#pragma once

// The texts a recording session fails with. The interface shows them as they
// are; the ones with an upper-case marker it also recognises.
namespace dorvel::recording_errors {

inline constexpr const char* kAlreadyRunning = "Recording is already running";
inline constexpr const char* kNotRunning = "Recording is not running";
inline constexpr const char* kSampleBufferLockPoisoned = "Recording sample buffer lock was poisoned";

// Microphone permission, for sound systems that ask the user.
inline constexpr const char* kPermissionTimedOut = "Timed out waiting for macOS microphone permission: {}";
inline constexpr const char* kPermissionRefused =
    "Microphone access was denied. Enable it in System Settings > Privacy & Security > Microphone.";
inline constexpr const char* kPermissionRestricted = "Microphone access is restricted by macOS policy.";
inline constexpr const char* kPermissionDenied =
    "Microphone access is denied. Enable it in System Settings > Privacy & Security > Microphone.";
inline constexpr const char* kPermissionUnknown = "Unknown macOS microphone permission status: {}";
// Without synthetic input the dictated text could not be pasted, so the
// recording does not start. Ukrainian only, like the rest of the first-run
// guidance.
inline constexpr const char* kSyntheticInputMissing =
    "Потрібен дозвіл Accessibility: синтетичне введення недоступне. Запустіть Dorvel у сеансі X11 з розширенням "
    "XTEST, потім натисніть запис ще раз.";
// A desktop that asks its user before an application may press keys in
// another (the remote-desktop portal's dialog): the question is on screen
// now, and the next press records once it was answered.
inline constexpr const char* kSyntheticInputConsent =
    "Потрібен дозвіл на керування клавіатурою: дозвольте Dorvel у запиті робочого столу, потім натисніть запис ще "
    "раз.";

inline constexpr const char* kNotReady = "Audio input did not become ready: {}";
inline constexpr const char* kThreadSpawnFailed = "Failed to spawn the audio input thread: {}";
inline constexpr const char* kNotStopped = "Audio input did not stop cleanly: {}";
inline constexpr const char* kThreadPanicked = "Audio input thread panicked";

// What the audio input thread reports.
inline constexpr const char* kNoInputDevice = "No default input device found";
inline constexpr const char* kDefaultDeviceName = "Default input";
inline constexpr const char* kConfigUnreadable = "Failed to read default input config: {}";
inline constexpr const char* kUnsupportedFormat = "Unsupported input sample format: {}";
inline constexpr const char* kBuildFailed = "Failed to build input stream: {}";
inline constexpr const char* kStartFailed = "Failed to start input stream: {}";
inline constexpr const char* kStreamError = "Audio input stream error: {}\n";
inline constexpr const char* kReadinessUndeliverable = "Failed to notify recording readiness: {}";

// Where a user looks when the microphone delivers nothing useful; ends the
// no-buffers text here and the no-speech text of the speech gate.
inline constexpr const char* kInputDeviceRemedy =
    "Check the desktop's sound settings and the selected default input device.";
inline constexpr const char* kNoBuffers = "Microphone stream started, but no audio buffers arrived. {}";

// The stop path's gates (the no-speech text comes with the speech gate).
inline constexpr const char* kNoSamples = "NO_SPEECH: Recording did not capture any samples";
inline constexpr const char* kTooShort =
    "RECORDING_TOO_SHORT: Recording is too short. Speak for at least a moment before stopping.";

}  // namespace dorvel::recording_errors
