/*
 * Wraps JNI handles in scoped objects whose destructors give back what they took from the JVM, and
 * turns C text into Java Strings. The pinning classes acquire in the constructor, the caller then
 * asks Failed(), and the pointer holds until the scope ends.
 */
#include "jni_object.h"

#include <cstring>
#include <string>

JniObject::JniObject(JNIEnv* env, jobject self) : mEnv(env), mSelf(self), mClass(env->GetObjectClass(self)) {}

JniObject::~JniObject() {
  if (mClass != nullptr) mEnv->DeleteLocalRef(mClass);
}

void JniObject::SetInt(const char* field, uint32_t value) {
  if (mClass == nullptr) return;
  const jfieldID id = mEnv->GetFieldID(mClass, field, "I");
  if (id == nullptr) {
    mEnv->ExceptionClear();
    return;
  }
  mEnv->SetIntField(mSelf, id, static_cast<jint>(value));
}

bool CountFits(JNIEnv* env, jarray array, jint count) {
  if (count < 0) return false;
  return array == nullptr || count <= env->GetArrayLength(array);
}

PinnedUtf::PinnedUtf(JNIEnv* env, jstring text) : mEnv(env) { Pin(text); }

void PinnedUtf::Pin(jstring text) {
  mText = text;
  if (text != nullptr) mChars = mEnv->GetStringUTFChars(text, nullptr);
}

PinnedUtf::~PinnedUtf() {
  if (mChars != nullptr) mEnv->ReleaseStringUTFChars(mText, mChars);
}

CharArrayPath::CharArrayPath(JNIEnv* env, jcharArray path) : PinnedUtf(env) {
  if (path == nullptr) return;
  jstring text = nullptr;
  {
    PinnedArray<jcharArray> chars(env, path);
    if (chars.Failed()) {
      mFailed = true;
      return;
    }
    const jsize length = chars.Length();
    jsize n = 0;
    while (n < length && chars.Data()[n] != 0) ++n;
    text = env->NewString(chars.Data(), n);
  }
  if (text == nullptr) {
    mFailed = true;
    return;
  }
  Pin(text);
  mFailed = PinnedUtf::Failed();
}

CharArrayPath::~CharArrayPath() {
  // The characters are released while their String is still referenced; mChars is then nulled
  // because ~PinnedUtf runs next and would release them again.
  jstring text = mText;
  if (mChars != nullptr) mEnv->ReleaseStringUTFChars(mText, mChars);
  mChars = nullptr;
  if (text != nullptr) mEnv->DeleteLocalRef(text);
}

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the modified UTF-8 character at p (one, two or three bytes,
// NUL written as C0 80), or 0 when none starts there.
size_t CharacterLength(const unsigned char* p) {
  // Reading ahead stays inside the string: a lead byte at the end sees the terminating NUL, which
  // is no continuation, so p[2] is not reached.
  if (p[0] < 0x80) return 1;
  if (p[0] >= 0xC0 && p[0] < 0xE0) return Continuation(p[1]) ? 2 : 0;
  if (p[0] >= 0xE0 && p[0] < 0xF0) return Continuation(p[1]) && Continuation(p[2]) ? 3 : 0;
  return 0;
}

}  // namespace

jstring NewTextString(JNIEnv* env, const char* buffer) {
  std::string text(buffer, strnlen(buffer, kJniTextBufferBytes));
  auto* bytes = reinterpret_cast<unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t n = CharacterLength(bytes + i);
    if (n == 0) {
      bytes[i++] = '?';
    } else {
      i += n;
    }
  }
  return env->NewStringUTF(text.c_str());
}
