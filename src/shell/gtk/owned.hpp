#pragma once
// Ownership of GLib-style objects: each holder releases its object with the
// library's own free or unref function when it goes out of scope.
#include <memory>

#include <glib-object.h>

namespace torvane::shell::gtk {

template <auto Free>
struct Release {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, Release<Free>>;

using OwnedString = Owned<char, g_free>;
using OwnedError = Owned<GError, g_error_free>;

// For GObject instances of any type.
template <typename T>
using OwnedObject = Owned<T, g_object_unref>;

}  // namespace torvane::shell::gtk
