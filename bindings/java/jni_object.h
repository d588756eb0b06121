// What the natives of QelBase share: the int fields of the calling object,
// pinned Java arrays and strings, and the texts handed back.
#pragma once

#include <jni.h>

#include <cstdint>

// The calling object. Each field is looked up by name on the object's own
// class at every write, since an application's class may lack some of them:
// a missing field is skipped and the lookup's NoSuchFieldError cleared, so
// that no native leaves an exception pending.
class JniObject {
 public:
  JniObject(JNIEnv* env, jobject self);
  ~JniObject();
  JniObject(const JniObject&) = delete;
  JniObject& operator=(const JniObject&) = delete;

  void SetInt(const char* field, uint32_t value);
  void SetReturn(uint32_t rc) { SetInt("theReturnValue", rc); }
  JNIEnv* Env() const { return mEnv; }

 private:
  JNIEnv* mEnv;
  jobject mSelf;
  jclass mClass;
};

// The element access of each Java array type.
template <typename Array>
struct JniArrayAccess;
template <>
struct JniArrayAccess<jintArray> {
  using Element = jint;
  static jint* Get(JNIEnv* env, jintArray a) { return env->GetIntArrayElements(a, nullptr); }
  static void Release(JNIEnv* env, jintArray a, jint* p) { env->ReleaseIntArrayElements(a, p, 0); }
};
template <>
struct JniArrayAccess<jfloatArray> {
  using Element = jfloat;
  static jfloat* Get(JNIEnv* env, jfloatArray a) { return env->GetFloatArrayElements(a, nullptr); }
  static void Release(JNIEnv* env, jfloatArray a, jfloat* p) { env->ReleaseFloatArrayElements(a, p, 0); }
};
template <>
struct JniArrayAccess<jdoubleArray> {
  using Element = jdouble;
  static jdouble* Get(JNIEnv* env, jdoubleArray a) { return env->GetDoubleArrayElements(a, nullptr); }
  static void Release(JNIEnv* env, jdoubleArray a, jdouble* p) { env->ReleaseDoubleArrayElements(a, p, 0); }
};
template <>
struct JniArrayAccess<jcharArray> {
  using Element = jchar;
  static jchar* Get(JNIEnv* env, jcharArray a) { return env->GetCharArrayElements(a, nullptr); }
  static void Release(JNIEnv* env, jcharArray a, jchar* p) { env->ReleaseCharArrayElements(a, p, 0); }
};

// A Java array pinned for one call and released with copy-back (mode 0), so
// that what the library wrote reaches the Java array. A null array, or one
// not asked for, is not pinned and passes as a null pointer.
template <typename Array>
class PinnedArray {
 public:
  using Element = typename JniArrayAccess<Array>::Element;

  PinnedArray(JNIEnv* env, Array array, bool wanted = true) : mEnv(env), mArray(wanted ? array : nullptr) {
    if (mArray != nullptr) mData = JniArrayAccess<Array>::Get(env, mArray);
  }
  ~PinnedArray() {
    if (mData != nullptr) JniArrayAccess<Array>::Release(mEnv, mArray, mData);
  }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;

  Element* Data() const { return mData; }
  // The JVM could not provide the elements (its OutOfMemoryError is pending).
  bool Failed() const { return mArray != nullptr && mData == nullptr; }
  jsize Length() const { return mArray != nullptr ? mEnv->GetArrayLength(mArray) : 0; }

 private:
  JNIEnv* mEnv;
  Array mArray;
  Element* mData = nullptr;
};

// True when `count` elements may be read from or written to the array: not
// negative and not beyond its length. A null array holds any count, since it
// passes as a null pointer that the library refuses.
bool CountFits(JNIEnv* env, jarray array, jint count);

// A Java String as the JVM's modified UTF-8 bytes for one call; a null
// String passes as a null pointer.
class PinnedUtf {
 public:
  PinnedUtf(JNIEnv* env, jstring text);
  ~PinnedUtf();
  PinnedUtf(const PinnedUtf&) = delete;
  PinnedUtf& operator=(const PinnedUtf&) = delete;

  const char* Chars() const { return mChars; }
  bool Failed() const { return mText != nullptr && mChars == nullptr; }

 protected:
  PinnedUtf(JNIEnv* env) : mEnv(env) {}
  void Pin(jstring text);

  JNIEnv* mEnv;
  jstring mText = nullptr;
  const char* mChars = nullptr;
};

// A path held in a char[]: its characters up to its end or its first zero,
// as modified UTF-8 in the way a String argument arrives. A null array
// passes as a null pointer.
class CharArrayPath : public PinnedUtf {
 public:
  CharArrayPath(JNIEnv* env, jcharArray path);
  ~CharArrayPath();
  bool Failed() const { return mFailed; }

 private:
  bool mFailed = false;
};

// The size of the buffer that a text query fills.
inline constexpr uint32_t kJniTextBufferBytes = 128;

// A new String of the zero-terminated text of a query's buffer. Bytes that
// do not form a character of modified UTF-8 become '?'.
jstring NewTextString(JNIEnv* env, const char* buffer);
