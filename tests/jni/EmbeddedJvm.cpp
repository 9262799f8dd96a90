// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A Java virtual machine inside a GoogleTest binary, for calling the native methods directly.
#include "EmbeddedJvm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The virtual machine uses SIGSEGV itself (null checks, safepoints, stack
// banging) and must handle it before the AddressSanitizer runtime does.
// ASAN_OPTIONS given at run time come on top of these.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "handle_segv=0:allow_user_segv_handler=1";
}
// What the virtual machine allocates lives until the process ends (it cannot
// be destroyed and made again), some of it held only by Java objects, which
// the leak checker does not see: its own allocations and those of the class
// path's jar reading (zlib under java.util.zip). Ours are still reported.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:libjava.so\nleak:libzip.so\nleak:libz.so\n";
}
#endif

namespace tarnel::test {
namespace {

// Keeps one Java virtual machine in the test process and gives tests its environment, its printed
// messages and access to bitmaps. The machine prints through captureVfprintf, which appends to
// gMessages and echoes the text; tests clear that string before a run and read it afterwards. The
// mutex guards the string because the machine may print from threads of its own. The bitmap
// helpers reach the Java object by field and method name.
std::mutex gMessagesMutex;
std::string gMessages;

// The virtual machine's own printing (warnings of -Xcheck:jni included).
jint JNICALL captureVfprintf(FILE* stream, const char* format, va_list args) {
  char text[2048];
  va_list copy;
  // vsnprintf uses up the list it is given, so it works on a copy and args stays unread.
  va_copy(copy, args);
  // Text beyond 2047 characters is cut, while n still reports the full length.
  const int n = std::vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  {
    std::lock_guard<std::mutex> lock(gMessagesMutex);
    gMessages += text;
  }
  std::fputs(text, stream != nullptr ? stream : stderr);
  return n;
}

JavaVM* createVm() {
  // The options point into this string, so it has to live until JNI_CreateJavaVM returns.
  std::string classPath = std::string("-Djava.class.path=") + TARNEL_EMBEDDED_JVM_CLASSPATH;
  JavaVMOption options[3];
  options[0].optionString = const_cast<char*>(classPath.c_str());
  options[0].extraInfo = nullptr;
  options[1].optionString = const_cast<char*>("-Xcheck:jni");
  options[1].extraInfo = nullptr;
  options[2].optionString = const_cast<char*>("vfprintf");
  options[2].extraInfo = reinterpret_cast<void*>(&captureVfprintf);
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = 3;
  args.options = options;
  // An option the machine does not know makes creation fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
    std::abort();
  }
  return vm;
}

}  // namespace

// Call it right after a call into Java, since few JNI functions may be used while an exception is
// pending.
bool takeException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();  // prints and clears
  return true;
}

JavaVM* embeddedVm() {
  // Initialisation of a local static runs once, even when several threads arrive together.
  static JavaVM* vm = createVm();
  return vm;
}

JNIEnv* jvmEnv() {
  JavaVM* vm = embeddedVm();
  JNIEnv* env = nullptr;
  // The thread that created the machine is already attached; another thread gets JNI_EDETACHED and
  // is attached here.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_EDETACHED) {
    vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
  }
  return env;
}

std::string jvmMessages() {
  std::lock_guard<std::mutex> lock(gMessagesMutex);
  return gMessages;
}

void clearJvmMessages() {
  std::lock_guard<std::mutex> lock(gMessagesMutex);
  gMessages.clear();
}

namespace {

// Bitmap.createBitmap(width, height, config) or, with rowBytes > 0,
// Bitmap.createPadded(width, height, config, rowBytes).
jobject createBitmap(JNIEnv* env, int width, int height, int rowBytes, const char* config) {
  jclass bitmapClass = env->FindClass("android/graphics/Bitmap");
  jclass configClass = env->FindClass("android/graphics/Bitmap$Config");
  if (bitmapClass == nullptr || configClass == nullptr) return nullptr;
  jfieldID configField = env->GetStaticFieldID(configClass, config, "Landroid/graphics/Bitmap$Config;");
  jobject configValue = env->GetStaticObjectField(configClass, configField);
  jobject bitmap = nullptr;
  if (rowBytes > 0) {
    jmethodID create = env->GetStaticMethodID(
        bitmapClass, "createPadded", "(IILandroid/graphics/Bitmap$Config;I)Landroid/graphics/Bitmap;");
    bitmap = env->CallStaticObjectMethod(bitmapClass, create, width, height, configValue, rowBytes);
  } else {
    jmethodID create = env->GetStaticMethodID(
        bitmapClass, "createBitmap", "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
    bitmap = env->CallStaticObjectMethod(bitmapClass, create, width, height, configValue);
  }
  if (takeException(env)) bitmap = nullptr;
  env->DeleteLocalRef(configValue);
  env->DeleteLocalRef(configClass);
  env->DeleteLocalRef(bitmapClass);
  return bitmap;
}

}  // namespace

jobject newBitmap(JNIEnv* env, int width, int height, const char* config) {
  return createBitmap(env, width, height, 0, config);
}

jobject newPaddedBitmap(JNIEnv* env, int width, int height, int rowBytes, const char* config) {
  return createBitmap(env, width, height, rowBytes, config);
}

// The pointer stays usable after the local reference to the buffer is dropped, because the
// bitmap's own field still holds the buffer. Keep the bitmap alive while using it.
unsigned char* bitmapPixels(JNIEnv* env, jobject bitmap) {
  jclass cls = env->GetObjectClass(bitmap);
  jfieldID field = env->GetFieldID(cls, "mBuffer", "Ljava/nio/ByteBuffer;");
  jobject buffer = env->GetObjectField(bitmap, field);
  auto* pixels = static_cast<unsigned char*>(env->GetDirectBufferAddress(buffer));
  env->DeleteLocalRef(buffer);
  env->DeleteLocalRef(cls);
  return pixels;
}

// The field must be a Java int, as the signature "I" is part of the lookup.
int bitmapIntField(JNIEnv* env, jobject bitmap, const char* name) {
  jclass cls = env->GetObjectClass(bitmap);
  jfieldID field = env->GetFieldID(cls, name, "I");
  const int value = env->GetIntField(bitmap, field);
  env->DeleteLocalRef(cls);
  return value;
}

}  // namespace tarnel::test
