// The native methods of com.orv.qel.QelBase, each over one or two exports of
// the client library (or none). Results go into int fields of the calling
// object and the method's result; nothing is thrown and nothing is kept
// between calls.
//
// Sizes and counts are checked against their arrays before any call: a size
// beyond its array, or a negative one, would let the library write or read
// past the Java array, so such a call reaches no export and reports
// 0x23200207 with its counts 0. Null arrays and Strings pass as null
// pointers, which the library refuses with 0x23200210. Any other array is
// pinned and passed, also with a count of 0, which the library refuses with
// 0x23200207; only qelReadFrames leaves a stream of size 0 unpinned.
#include <algorithm>
#include <vector>

#include "QelApi.h"
#include "com_orv_qel_QelBase.h"
#include "jni_object.h"

// Exports of the client library whose prototypes the public header does not
// carry yet.
extern "C" {
// C linkage carries no parameter types, so a prototype here that disagrees with the library still
// links; keep these in step with the exports by hand.
uint32_t QelGetFirmwareVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
uint32_t QelGetDescription(char* buffer, uint32_t size);
uint32_t QelGetModel(char* buffer, uint32_t size);
uint32_t QelGetSerialNumber(char* buffer, uint32_t size);
uint32_t QelGetMemoryPercentUsed(uint32_t* percent);
uint32_t QelSaveConfiguration(const char* path);
uint32_t QelLoadConfiguration(const char* path);
}

namespace {

using Uint = uint32_t;

// The natives that call no export report one of these.
constexpr Uint kNoCall = 0;
// Unlike kNoCall, this shows the Java caller an error code, so the two are not interchangeable.
constexpr Uint kObsolete = QEL_API_ERR_FUNCTION_OBSOLETE;

// The temporary JniObject lives until the end of the statement, so its local class reference is
// dropped before the native returns.
void Call(JNIEnv* env, jobject self, Uint (*fn)()) { JniObject(env, self).SetReturn(fn()); }

// No range check happens here: the cast keeps the bits, so -1 from Java reaches the export as
// 4294967295 and the library has to judge it.
void Set(JNIEnv* env, jobject self, Uint (*fn)(Uint), jint value) {
  JniObject(env, self).SetReturn(fn(static_cast<Uint>(value)));
}

// The flag is normalized, so the export sees exactly 0 or 1.
void SetFlag(JNIEnv* env, jobject self, Uint (*fn)(Uint), jboolean on) {
  JniObject(env, self).SetReturn(fn(on ? 1u : 0u));
}

// The value starts at 0, so an export that fails without writing it gives Java a 0. That looks
// like a real 0 unless the caller also reads theReturnValue.
Uint Get(JNIEnv* env, jobject self, Uint (*fn)(Uint*)) {
  Uint value = 0;
  JniObject(env, self).SetReturn(fn(&value));
  return value;
}

// Values above 2147483647 turn negative in Java, since int has no unsigned form; the bits are
// kept.
jint GetInt(JNIEnv* env, jobject self, Uint (*fn)(Uint*)) { return static_cast<jint>(Get(env, self, fn)); }

// Any nonzero value counts as true, which also lets the frame buffer natives derive a flag from a
// size.
jboolean GetFlag(JNIEnv* env, jobject self, Uint (*fn)(Uint*)) {
  return Get(env, self, fn) != 0 ? JNI_TRUE : JNI_FALSE;
}

// The three fields are written whatever the export returned, so after a failure they hold what it
// left in the locals, 0 if it wrote nothing, and not the numbers of an earlier call.
void Version(JNIEnv* env, jobject self, Uint (*fn)(Uint*, Uint*, Uint*), const char* majorField,
             const char* minorField, const char* buildField) {
  Uint major = 0;
  Uint minor = 0;
  Uint build = 0;
  JniObject object(env, self);
  object.SetReturn(fn(&major, &minor, &build));
  object.SetInt(majorField, major);
  object.SetInt(minorField, minor);
  object.SetInt(buildField, build);
}

// A text query: a zeroed buffer, the export, and a String of what the buffer
// holds, also when the export failed.
jstring Text(JNIEnv* env, jobject self, Uint (*fn)(char*, Uint)) {
  // The buffer has 129 bytes but the export is told 128, so the last byte stays zero and the text
  // is terminated even when all 128 are filled.
  char buffer[kJniTextBufferBytes + 1] = {};
  JniObject(env, self).SetReturn(fn(buffer, kJniTextBufferBytes));
  return NewTextString(env, buffer);
}

// A null array is not a failure: Failed() is false, Chars() is null and the export is still
// called.
void Path(JNIEnv* env, jobject self, Uint (*fn)(const char*), jcharArray chars) {
  CharArrayPath path(env, chars);
  // An OutOfMemoryError may be pending here, and JNI allows few calls in that state, so the native
  // returns without building a JniObject or touching theReturnValue.
  if (path.Failed()) return;
  JniObject(env, self).SetReturn(fn(path.Chars()));
}

// A refused size or count: nothing called, the counts 0.
void Refuse(JniObject& object, const char* countField1 = nullptr, const char* countField2 = nullptr) {
  // A field name left null means that the native has no such count to reset.
  object.SetReturn(QEL_API_ERR_PARAM_OUT_OF_RANGE);
  if (countField1 != nullptr) object.SetInt(countField1, 0);
  if (countField2 != nullptr) object.SetInt(countField2, 0);
}

// Calibration coefficients through an export of (values, n, &count).
void Calibration(JNIEnv* env, jobject self, Uint (*fn)(double*, Uint, Uint*), jdoubleArray c, jint n) {
  // Serves the setter and the getter alike: whatever the export writes into the pinned values
  // reaches the Java array when PinnedArray releases it at the end of the function. The object is
  // declared first, so its class reference outlives the pin.
  JniObject object(env, self);
  // With an array of 4, n = 4 passes and n = 5 is refused before anything is pinned. A null array
  // passes the check for any n that is not negative.
  if (!CountFits(env, c, n)) return Refuse(object, "theElementsWritten");
  PinnedArray<jdoubleArray> values(env, c);
  // Leaves the fields alone, as the JVM's error is pending; the destructors that still run make
  // only release calls, which JNI permits then.
  if (values.Failed()) return;
  Uint count = 0;
  object.SetReturn(fn(values.Data(), static_cast<Uint>(n), &count));
  object.SetInt("theElementsWritten", count);
}

// Resets the count as well, so that a caller does not take the number of an earlier call for a
// result of this one.
void ObsoleteCalibration(JNIEnv* env, jobject self) {
  JniObject object(env, self);
  object.SetReturn(kObsolete);
  object.SetInt("theElementsWritten", 0);
}

}  // namespace

// The pasted symbol has to match the name that JNI derives from the package com.orv.qel, the class
// QelBase and the method. Renaming any of them on one side alone makes the Java call fail with
// UnsatisfiedLinkError. An underscore in a method name would need JNI's _1 escape.
#define QEL_NATIVE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_orv_qel_QelBase_##name

// theLibVersion takes the third number, the build, and not a combined version; the service and
// firmware fields follow the same pattern.
QEL_NATIVE(void, qelLibraryVersion)(JNIEnv* env, jobject self) {
  Version(env, self, QelGetDllVersion, "theLibMajor", "theLibMinor", "theLibVersion");
}
QEL_NATIVE(void, qelServiceVersion)(JNIEnv* env, jobject self) {
  Version(env, self, QelGetServiceVersion, "theServiceMajor", "theServiceMinor", "theServiceVersion");
}
QEL_NATIVE(void, qelFirmwareVersion)(JNIEnv* env, jobject self) {
  Version(env, self, QelGetFirmwareVersion, "theFirmwareMajor", "theFirmwareMinor", "theFirmwareVersion");
}
QEL_NATIVE(jstring, qelGetDescription)(JNIEnv* env, jobject self) { return Text(env, self, QelGetDescription); }
QEL_NATIVE(jstring, qelGetModel)(JNIEnv* env, jobject self) { return Text(env, self, QelGetModel); }
QEL_NATIVE(jstring, qelGetSerialNumber)(JNIEnv* env, jobject self) { return Text(env, self, QelGetSerialNumber); }
QEL_NATIVE(jint, qelGetMicrophoneCount)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetMicrophoneCount);
}
QEL_NATIVE(jboolean, qelIsQelAvailable)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetAvailabilityStatus);
}
QEL_NATIVE(jboolean, qelIsUsbConnected)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetUsbConnectionStatus);
}
QEL_NATIVE(jboolean, qelIsDeviceOpened)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetDeviceHandleStatus);
}
QEL_NATIVE(void, qelClose)(JNIEnv* env, jobject self) { Call(env, self, QelClose); }
QEL_NATIVE(void, qelOpen)(JNIEnv* env, jobject self) { Call(env, self, QelOpen); }
// The requested state is ignored; the obsolete code is the whole effect.
QEL_NATIVE(void, qelSetPowerState)(JNIEnv* env, jobject self, jboolean) {
  JniObject(env, self).SetReturn(kObsolete);
}
QEL_NATIVE(void, qelSetSampleRate)(JNIEnv* env, jobject self, jint rate) { Set(env, self, QelSetSampleRate, rate); }
// Not done through GetInt because the rate goes to two places, the field theSampleRate and the
// result, and both get the same value, also after a failure.
QEL_NATIVE(jint, qelGetSampleRate)(JNIEnv* env, jobject self) {
  Uint rate = 0;
  JniObject object(env, self);
  object.SetReturn(QelGetSampleRate(&rate));
  object.SetInt("theSampleRate", rate);
  return static_cast<jint>(rate);
}
QEL_NATIVE(void, qelSetTimeDomainBlockSize)(JNIEnv* env, jobject self, jint size) {
  Set(env, self, QelSetTimeDomainBlockSize, size);
}
QEL_NATIVE(jint, qelGetTimeDomainBlockSize)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetTimeDomainBlockSize);
}
QEL_NATIVE(void, qelSetTimeDomainEnabled)(JNIEnv* env, jobject self, jboolean on) {
  SetFlag(env, self, QelSetTimeDomainEnabled, on);
}
QEL_NATIVE(jboolean, qelIsTimeDomainEnabled)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetTimeDomainEnabled);
}
QEL_NATIVE(void, qelSetFrequencyDomainBlockSize)(JNIEnv* env, jobject self, jint size) {
  Set(env, self, QelSetFrequencyDomainBlockSize, size);
}
QEL_NATIVE(jint, qelGetFrequencyDomainBlockSize)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetFrequencyDomainBlockSize);
}
QEL_NATIVE(void, qelSetFrequencyDomainEnabled)(JNIEnv* env, jobject self, jboolean on) {
  SetFlag(env, self, QelSetFrequencyDomainEnabled, on);
}
QEL_NATIVE(jboolean, qelIsFrequencyDomainEnabled)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetFrequencyDomainEnabled);
}
QEL_NATIVE(void, qelSetFrequencyDomainWindow)(JNIEnv* env, jobject self, jint type) {
  Set(env, self, QelSetFrequencyDomainWindowType, type);
}
QEL_NATIVE(jint, qelGetFrequencyDomainWindow)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetFrequencyDomainWindowType);
}
QEL_NATIVE(void, qelSetTimeDomainLoggingEnabled)(JNIEnv* env, jobject self, jboolean on) {
  // Logging has separate start and stop exports, so the flag chooses the function instead of being
  // passed as 0 or 1.
  Call(env, self, on ? QelStartTimeDomainLogging : QelStopTimeDomainLogging);
}
QEL_NATIVE(jboolean, qelIsTimeDomainLoggingEnabled)(JNIEnv* env, jobject self) {
  // No export is asked, so the result is false even after logging was started; the obsolete code
  // tells the caller not to rely on it.
  JniObject(env, self).SetReturn(kObsolete);
  return JNI_FALSE;
}
QEL_NATIVE(void, qelSetFrequencyDomainLoggingEnabled)(JNIEnv* env, jobject self, jboolean on) {
  Call(env, self, on ? QelStartFrequencyDomainLogging : QelStopFrequencyDomainLogging);
}
QEL_NATIVE(jboolean, qelIsFrequencyDomainLoggingEnabled)(JNIEnv* env, jobject self) {
  JniObject(env, self).SetReturn(kObsolete);
  return JNI_FALSE;
}
QEL_NATIVE(void, qelSetLogfilePath)(JNIEnv* env, jobject self, jstring path) {
  PinnedUtf chars(env, path);
  // A null String is not a failure and goes on to the export as a null pointer; only characters
  // that the JVM could not provide end the call here.
  if (chars.Failed()) return;
  JniObject(env, self).SetReturn(QelSetLogfilePath(chars.Chars()));
}
QEL_NATIVE(jstring, qelGetLogfilePath)(JNIEnv* env, jobject self) { return Text(env, self, QelGetLogfilePath); }

// Frames in block order (0), FD values as integers in the int[]; a stream
// whose size is 0 passes no array.
QEL_NATIVE(void, qelReadFrames)
(JNIEnv* env, jobject self, jintArray td, jintArray fd, jint tdSize, jint fdSize, jint wait) {
  JniObject object(env, self);
  // Both sizes are checked before either array is pinned, so one bad size refuses the whole call:
  // with tdSize 100 fitting and fdSize 11 for an array of 10, neither stream is read and both
  // counts become 0.
  if (!CountFits(env, td, tdSize) || !CountFits(env, fd, fdSize)) {
    return Refuse(object, "theTDFramesRead", "theFDFramesRead");
  }
  Uint tdRead = 0;
  Uint fdRead = 0;
  Uint rc = 0;
  {
    // The inner scope holds the pins for the export call alone; its end copies the frames into the
    // Java arrays before the counts that describe them are written.
    PinnedArray<jintArray> tdValues(env, td, tdSize > 0);
    // jint and float are both four bytes wide, so the int[] can serve as the float buffer and
    // fdSize needs no scaling.
    PinnedArray<jintArray> fdValues(env, fd, fdSize > 0);
    if (tdValues.Failed() || fdValues.Failed()) return;
    // The library converts the FD values to integers in place.
    rc = QelReadFrames(tdValues.Data(), reinterpret_cast<float*>(fdValues.Data()), static_cast<Uint>(tdSize),
                       static_cast<Uint>(fdSize), &tdRead, &fdRead, 0, static_cast<Uint>(wait));
  }
  // Code and counts are stored whatever the outcome; a count that the export did not write stays
  // 0.
  object.SetReturn(rc);
  object.SetInt("theTDFramesRead", tdRead);
  object.SetInt("theFDFramesRead", fdRead);
}
QEL_NATIVE(jint, qelGetTimeDomainFramesAvailable)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetTimeDomainFramesAvailable);
}
QEL_NATIVE(jint, qelGetFrequencyDomainFramesAvailable)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetFrequencyDomainFramesAvailable);
}
QEL_NATIVE(void, qelStartInput)(JNIEnv* env, jobject self) { Call(env, self, QelStartInput); }
QEL_NATIVE(void, qelStopInput)(JNIEnv* env, jobject self) { Call(env, self, QelStopInput); }
// The result is the status itself, while the export's second output goes to theStatusUpdated and
// its code to theReturnValue, so a caller has three things to look at.
QEL_NATIVE(jint, qelGetStatus)(JNIEnv* env, jobject self) {
  Uint status = 0;
  Uint ok = 0;
  JniObject object(env, self);
  object.SetReturn(QelGetStatus(&status, &ok));
  object.SetInt("theStatusUpdated", ok);
  return static_cast<jint>(status);
}
// The result is the number from QelGetMemoryPercentUsed, not a yes or no; any threshold for a
// warning is up to the caller.
QEL_NATIVE(jint, qelGetOverflowWarning)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetMemoryPercentUsed);
}
QEL_NATIVE(void, qelLoadConfiguration)(JNIEnv* env, jobject self, jcharArray path) {
  Path(env, self, QelLoadConfiguration, path);
}
QEL_NATIVE(void, qelSaveConfiguration)(JNIEnv* env, jobject self, jcharArray path) {
  Path(env, self, QelSaveConfiguration, path);
}
// The switch calls nothing and drops its argument. Whether the buffer counts as enabled follows
// from its size alone, so only qelSetTimeDomainFrameBufferSize can change it from here.
QEL_NATIVE(void, qelSetTimeDomainFrameBufferEnabled)(JNIEnv* env, jobject self, jboolean) {
  JniObject(env, self).SetReturn(kNoCall);
}
QEL_NATIVE(void, qelSetTimeDomainFrameBufferSize)(JNIEnv* env, jobject self, jint frames) {
  Set(env, self, QelSetTimeDomainFrameBufferSize, frames);
}
// Derived from the size: 0 reads as false and 64 as true. A failed query that leaves the value at
// 0 also reads as false.
QEL_NATIVE(jboolean, qelIsTimeDomainFrameBufferEnabled)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetTimeDomainFrameBufferSize);
}
QEL_NATIVE(jint, qelGetTimeDomainFrameBufferSize)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetTimeDomainFrameBufferSize);
}
QEL_NATIVE(jint, qelGetTimeDomainFrameBufferAvailable)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetTimeDomainFrameBufferAvailable);
}
QEL_NATIVE(void, qelSetFrequencyDomainFrameBufferEnabled)(JNIEnv* env, jobject self, jboolean) {
  JniObject(env, self).SetReturn(kNoCall);
}
QEL_NATIVE(void, qelSetFrequencyDomainFrameBufferSize)(JNIEnv* env, jobject self, jint frames) {
  Set(env, self, QelSetFrequencyDomainFrameBufferSize, frames);
}
// The same derivation as for the time domain: a nonzero size is reported as enabled.
QEL_NATIVE(jboolean, qelIsFrequencyDomainFrameBufferEnabled)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetFrequencyDomainFrameBufferSize);
}
QEL_NATIVE(jint, qelGetFrequencyDomainFrameBufferSize)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetFrequencyDomainFrameBufferSize);
}
QEL_NATIVE(jint, qelGetFrequencyDomainFrameBufferAvailable)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetFrequencyDomainFrameBufferAvailable);
}
QEL_NATIVE(void, qelGetMicrophoneCoordinates)(JNIEnv* env, jobject self, jfloatArray x, jfloatArray y, jint n) {
  JniObject object(env, self);
  // The one n has to fit both arrays, since it is passed as the size of each; with lengths 8 and
  // 6, n = 7 is refused. No count fields are named because this native reports none.
  if (!CountFits(env, x, n) || !CountFits(env, y, n)) return Refuse(object);
  PinnedArray<jfloatArray> xs(env, x);
  PinnedArray<jfloatArray> ys(env, y);
  if (xs.Failed() || ys.Failed()) return;
  // The export wants somewhere to put its two counts, but they are not handed to Java; the caller
  // has only theReturnValue.
  Uint xn = 0;
  Uint yn = 0;
  object.SetReturn(QelGetMicrophoneCoordinates(xs.Data(), ys.Data(), static_cast<Uint>(n), static_cast<Uint>(n), &xn, &yn));
}
QEL_NATIVE(void, qelSetFrequencyDomainWindowCoefficients)(JNIEnv* env, jobject self, jdoubleArray c, jint n) {
  JniObject object(env, self);
  if (!CountFits(env, c, n)) return Refuse(object, "theElementsWritten");
  // Declared outside the scope so that the code outlives the pinned array and the float copy.
  Uint rc = 0;
  {
    PinnedArray<jdoubleArray> values(env, c);
    if (values.Failed()) return;
    // The floats of the first n doubles; a pinned array passes a buffer
    // also when n is 0 (one slot, so that it is never null).
    std::vector<float> window;
    // For a null array the vector stays empty, and null is passed explicitly below, because data()
    // of an empty vector need not be null.
    if (values.Data() != nullptr) {
      // CountFits has ruled out a negative n, so the cast to size_t cannot wrap. With n = 0 the
      // vector gets one slot holding 0.0, nothing is copied, and the export sees a valid pointer
      // with a count of 0.
      window.resize(std::max<size_t>(static_cast<size_t>(n), 1));
      std::copy(values.Data(), values.Data() + n, window.begin());
    }
    rc = QelSetFrequencyDomainWindowCoeff(values.Data() != nullptr ? window.data() : nullptr, static_cast<Uint>(n));
  }
  object.SetReturn(rc);
  // The count asked for, whatever the library took.
  object.SetInt("theElementsWritten", static_cast<Uint>(n));
}
QEL_NATIVE(void, qelSetFrequencyDomainOverlapEnabled)(JNIEnv* env, jobject self, jboolean on) {
  SetFlag(env, self, QelSetFrequencyDomainOverlapEnabled, on);
}
QEL_NATIVE(jboolean, qelIsFrequencyDomainOverlapEnabled)(JNIEnv* env, jobject self) {
  return GetFlag(env, self, QelGetFrequencyDomainOverlapEnabled);
}
// Unlike the time domain setters, this stores nothing and calls nothing; the value is dropped and
// the code is 0.
QEL_NATIVE(void, qelSetFrequencyDomainSkipFrames)(JNIEnv* env, jobject self, jint) {
  JniObject(env, self).SetReturn(kNoCall);
}
QEL_NATIVE(void, qelSetFrequencyDomainTakeFrames)(JNIEnv* env, jobject self, jint) {
  JniObject(env, self).SetReturn(kNoCall);
}
// A fixed 0, whatever was given to the setter, as no value is kept.
QEL_NATIVE(jint, qelGetFrequencyDomainSkipFrames)(JNIEnv* env, jobject self) {
  JniObject(env, self).SetReturn(kNoCall);
  return 0;
}
QEL_NATIVE(jint, qelGetFrequencyDomainTakeFrames)(JNIEnv* env, jobject self) {
  JniObject(env, self).SetReturn(kNoCall);
  return 0;
}
QEL_NATIVE(void, qelSetTimeDomainSkipFrames)(JNIEnv* env, jobject self, jint n) {
  Set(env, self, QelSetTimeDomainSkipFrames, n);
}
QEL_NATIVE(void, qelSetTimeDomainTakeFrames)(JNIEnv* env, jobject self, jint n) {
  Set(env, self, QelSetTimeDomainTakeFrames, n);
}
QEL_NATIVE(jint, qelGetTimeDomainSkipFrames)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetTimeDomainSkipFrames);
}
QEL_NATIVE(jint, qelGetTimeDomainTakeFrames)(JNIEnv* env, jobject self) {
  return GetInt(env, self, QelGetTimeDomainTakeFrames);
}
QEL_NATIVE(jstring, qelGetErrorString)(JNIEnv* env, jobject self) {
  // One byte more than the export is told of, as in Text, keeps the text terminated.
  char buffer[kJniTextBufferBytes + 1] = {};
  QelGetLastErrorString(buffer, kJniTextBufferBytes);
  // Overwrites theReturnValue with 0, so a caller who wants the code of the call that failed has
  // to read it before asking for the text.
  JniObject(env, self).SetReturn(0);
  return NewTextString(env, buffer);
}
// The register natives and the calibration switch return their code and
// leave theReturnValue as it was.
QEL_NATIVE(jint, qelWriteRegister)(JNIEnv*, jobject, jint reg, jint value) {
  // The casts keep the bits, so a value with its top bit set, negative as a Java int, arrives as
  // the same 32-bit pattern.
  return static_cast<jint>(Qel00000003(static_cast<Uint>(reg), static_cast<Uint>(value)));
}
// In contrast to the write, this native does set theReturnValue, because its result is taken up by
// the register's value; theStatusUpdated receives the export's second output.
QEL_NATIVE(jint, qelReadRegister)(JNIEnv* env, jobject self, jint reg) {
  Uint value = 0;
  Uint valid = 0;
  JniObject object(env, self);
  object.SetReturn(Qel00000002(static_cast<Uint>(reg), &value, &valid));
  object.SetInt("theStatusUpdated", valid);
  return static_cast<jint>(value);
}
// No JniObject is made here: the code is the method's result and the object's fields stay
// untouched.
QEL_NATIVE(jint, qelSetCalibrationEnabled)(JNIEnv*, jobject, jboolean on) {
  return static_cast<jint>(Qel00000011(on ? 1u : 0u));
}
QEL_NATIVE(void, qelSetCalibrationCoefficients)(JNIEnv* env, jobject self, jdoubleArray c, jint n) {
  Calibration(env, self, Qel00000010, c, n);
}
// Depends on the copy-back in Calibration: without it the export's writes could stay in a JVM copy
// of the array and never reach Java.
QEL_NATIVE(void, qelGetCalibrationCoefficients)(JNIEnv* env, jobject self, jdoubleArray c, jint n) {
  Calibration(env, self, Qel00000013, c, n);
}
QEL_NATIVE(void, qelRestoreFactoryCoefficients)(JNIEnv* env, jobject self) { Call(env, self, Qel00000012); }
// The factory calibration natives are obsolete: they touch no array.
QEL_NATIVE(void, qelSetFactoryCalibration)(JNIEnv* env, jobject self, jdoubleArray, jint) {
  ObsoleteCalibration(env, self);
}
QEL_NATIVE(void, qelGetFactoryCalibration)(JNIEnv* env, jobject self, jdoubleArray, jint) {
  ObsoleteCalibration(env, self);
}
// Does nothing and leaves theReturnValue as it was; the empty body still gives the Java
// declaration a symbol to bind to, without which a call would raise UnsatisfiedLinkError.
QEL_NATIVE(void, qelVHDLGetStatus)(JNIEnv*, jobject, jobject, jint) {}
