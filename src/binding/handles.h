#ifndef KQS_BINDING_HANDLES_H
#define KQS_BINDING_HANDLES_H

#include <Rinternals.h>

#include <memory>
#include <optional>
#include <string_view>

#include "binding/frame.h"

namespace kqs::engine::olm {
class Account;
class Session;
}  // namespace kqs::engine::olm
namespace kqs::engine::megolm {
class OutboundGroupSession;
class InboundGroupSession;
}  // namespace kqs::engine::megolm
namespace kqs::engine::sas {
struct SasState;
}  // namespace kqs::engine::sas

namespace kqs::binding {

/// The tag text of each kind of handle and the message given when a handle
/// of another kind, or a foreign external pointer, is passed instead.
template <class T>
struct HandleKind;

#define KQS_HANDLE_KIND(Type, Tag)                                     \
  template <>                                                          \
  struct HandleKind<Type> {                                            \
    static constexpr const char* tag = "kq.seal::" Tag;                \
    static constexpr const char* wrong_kind = "expected a kq.seal::" Tag " handle"; \
  }

KQS_HANDLE_KIND(engine::olm::Account, "Account");
KQS_HANDLE_KIND(engine::olm::Session, "OlmSession");
KQS_HANDLE_KIND(engine::megolm::OutboundGroupSession, "GroupSession");
KQS_HANDLE_KIND(engine::megolm::InboundGroupSession, "InboundGroupSession");
KQS_HANDLE_KIND(engine::sas::SasState, "Sas");

#undef KQS_HANDLE_KIND

/// The tag of an external pointer as text, when it is a character vector of
/// length 1 whose element is valid UTF-8.
std::optional<std::string_view> handle_tag_text(SEXP value);

/// Makes a live handle owning `address`, protected under the frame.
SEXP make_handle_sexp(Frame& frame, void* address, const char* tag,
                      R_CFinalizer_t finalizer);

/// The fetch steps for every kind but SAS: not an external pointer gives
/// "expected externalptr", another tag gives the kind's message (before the
/// object is touched), a released handle is an internal failure.
void* fetch_handle_address(SEXP value, const char* tag, const char* wrong_kind);

/// The address of a live handle with `tag`, or null for anything else (a
/// value of another type, another kind, a released handle): for routines
/// that leave explaining a refusal to their R caller.
void* find_handle_address(SEXP value, const char* tag);

/// Destroys the object of a handle (its destructor wipes its secrets),
/// releases its memory and clears the handle. Does nothing for a released
/// handle, so a second run is harmless.
template <class T>
void finalize_handle(SEXP handle) {
  void* address = R_ExternalPtrAddr(handle);
  if (address == nullptr) return;
  delete static_cast<T*>(address);
  R_ClearExternalPtr(handle);
}

/// Takes ownership of `object` and returns a new live handle for it. Until
/// the handle and its finaliser exist the unique_ptr owns the object, so a
/// failure on the way destroys (and wipes) it.
template <class T>
SEXP make_handle(Frame& frame, std::unique_ptr<T> object) {
  SEXP handle = make_handle_sexp(frame, object.get(), HandleKind<T>::tag, &finalize_handle<T>);
  object.release();
  return handle;
}

/// The object behind a handle argument, used in place for the call.
template <class T>
T& fetch_handle(SEXP value) {
  return *static_cast<T*>(fetch_handle_address(value, HandleKind<T>::tag, HandleKind<T>::wrong_kind));
}

/// The object behind a live handle of its kind, or null.
template <class T>
T* find_handle(SEXP value) {
  return static_cast<T*>(find_handle_address(value, HandleKind<T>::tag));
}

}  // namespace kqs::binding

#endif
