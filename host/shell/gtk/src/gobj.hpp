// Small ownership helpers for GLib objects and errors.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace parlix::shell::gtk {

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : ptr_(adopted) {}
  GRef(const GRef& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GRef() {
    if (ptr_) g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Owns a GError; `out()` hands its address to a GLib call.
class GErrorBox {
 public:
  GErrorBox() = default;
  GErrorBox(const GErrorBox&) = delete;
  GErrorBox& operator=(const GErrorBox&) = delete;
  ~GErrorBox() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  std::string message(const char* fallback = "unknown error") const {
    return error_ && error_->message ? error_->message : fallback;
  }

 private:
  GError* error_ = nullptr;
};

// Owns a string that GLib allocated.
class GString_ {
 public:
  explicit GString_(gchar* adopted) : text_(adopted) {}
  GString_(const GString_&) = delete;
  GString_& operator=(const GString_&) = delete;
  ~GString_() { g_free(text_); }
  const gchar* get() const { return text_; }
  std::string str() const { return text_ ? text_ : ""; }

 private:
  gchar* text_;
};

}  // namespace parlix::shell::gtk
