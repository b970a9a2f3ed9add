/*
 * Wraps C++ objects in R external pointers and checks them when R hands them back. The maker
 * writes a text tag naming the object's kind, and both lookups compare that tag by content before
 * they read the address, so the templates built on them cast a pointer only once its kind has
 * matched. The two lookups differ in how they refuse: one throws, the other returns null.
 */
#include "binding/handles.h"

#include <cstring>

#include "binding/errors.h"
#include "binding/results.h"
#include "engine/encoding/utf8.h"

namespace kqs::binding {

std::optional<std::string_view> handle_tag_text(SEXP value) {
  SEXP tag = R_ExternalPtrTag(value);
  if (!Rf_isVectorAtomic(tag) || Rf_xlength(tag) != 1 || TYPEOF(tag) != STRSXP) {
    return std::nullopt;
  }
  // STRING_ELT may allocate for a deferred vector and so raise an R error, hence r_call. The view
  // made from the element points into R's memory and is usable only while the tag stays reachable.
  SEXP element = r_call([tag]() -> SEXP { return STRING_ELT(tag, 0); });
  std::string_view text(R_CHAR(element));
  if (!engine::is_valid_utf8(text)) return std::nullopt;
  return text;
}

SEXP make_handle_sexp(Frame& frame, void* address, const char* tag_text,
                      R_CFinalizer_t finalizer) {
  SEXP tag = make_string(frame, tag_text);
  SEXP handle = frame.protect_new(
      [address, tag]() -> SEXP { return R_MakeExternalPtr(address, tag, R_NilValue); });
  // Registering the finaliser comes last: if a step before it fails, no finaliser exists and the
  // unique_ptr in make_handle still destroys the object, so it cannot be deleted twice.
  r_call([handle, finalizer]() -> SEXP {
    Rf_setAttrib(handle, R_AtsignSymbol, R_AtsignSymbol);
    // Not run when the R session ends: objects alive then are not destroyed.
    R_RegisterCFinalizerEx(handle, finalizer, FALSE);
    return R_NilValue;
  });
  return handle;
}

void* fetch_handle_address(SEXP value, const char* tag, const char* wrong_kind) {
  if (TYPEOF(value) != EXTPTRSXP) throw RoutineError("expected externalptr");
  const std::optional<std::string_view> text = handle_tag_text(value);
  if (!text || *text != tag) throw RoutineError(wrong_kind);
  void* address = R_ExternalPtrAddr(value);
  // The tag has matched by now, so null means finalize_handle cleared the pointer, or that R saved
  // and reloaded the handle, which restores an external pointer with a null address.
  if (address == nullptr) KQS_INTERNAL_FAILURE("the handle has been released");
  return address;
}

void* find_handle_address(SEXP value, const char* tag) {
  if (TYPEOF(value) != EXTPTRSXP) return nullptr;
  const std::optional<std::string_view> text = handle_tag_text(value);
  if (!text || *text != tag) return nullptr;
  return R_ExternalPtrAddr(value);
}

}  // namespace kqs::binding
