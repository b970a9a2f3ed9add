// Initialisation of kq.seal.client.so and its routine table. The library
// is loaded beside kq.seal.so and runs its routines in the same call frame,
// with the same argument rules, handles and failure reporting (src/binding/).

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "binding/allocation_fault.h"
#include "binding/reporter.h"
#include "binding/unwind.h"
#include "client/routines.h"
#include "engine/crypto/init.h"

namespace {

// The count must equal the routine's number of SEXP parameters: R compares it with the arguments
// of a .Call and then calls through the cast pointer, which carries no signature of its own. For
// example, kqc_json_add_signature takes object, entity, key_id and signature, so its entry says 4.
// Change both together.
#define KQC_ROUTINE(registered, routine, args) \
  { registered, reinterpret_cast<DL_FUNC>(&routine), args }

// Sorted by registration name in byte order.
const R_CallMethodDef kRoutineTable[] = {
    KQC_ROUTINE(".kqc_backup_decrypt", kqc_backup_decrypt, 7),
    KQC_ROUTINE(".kqc_backup_decrypt_json", kqc_backup_decrypt_json, 2),
    KQC_ROUTINE(".kqc_backup_encrypt", kqc_backup_encrypt, 2),
    KQC_ROUTINE(".kqc_backup_key_base64", kqc_backup_key_base64, 1),
    KQC_ROUTINE(".kqc_backup_key_info", kqc_backup_key_info, 1),
    KQC_ROUTINE(".kqc_backup_key_new", kqc_backup_key_new, 0),
    KQC_ROUTINE(".kqc_backup_key_read", kqc_backup_key_read, 2),
    KQC_ROUTINE(".kqc_backup_key_text", kqc_backup_key_text, 1),
    KQC_ROUTINE(".kqc_canonical_json", kqc_canonical_json, 1),
    KQC_ROUTINE(".kqc_json_add_signature", kqc_json_add_signature, 4),
    KQC_ROUTINE(".kqc_json_member", kqc_json_member, 2),
    KQC_ROUTINE(".kqc_json_signed_text", kqc_json_signed_text, 1),
    KQC_ROUTINE(".kqc_json_valid", kqc_json_valid, 1),
    KQC_ROUTINE(".kqc_key_export_read", kqc_key_export_read, 3),
    KQC_ROUTINE(".kqc_key_export_write", kqc_key_export_write, 3),
    KQC_ROUTINE(".kqc_keyring_add", kqc_keyring_add, 8),
    KQC_ROUTINE(".kqc_keyring_merge", kqc_keyring_merge, 3),
    KQC_ROUTINE(".kqc_keyring_new", kqc_keyring_new, 0),
    KQC_ROUTINE(".kqc_keyring_pickle", kqc_keyring_pickle, 4),
    KQC_ROUTINE(".kqc_keyring_session_pickle", kqc_keyring_session_pickle, 4),
    KQC_ROUTINE(".kqc_keyring_sessions", kqc_keyring_sessions, 1),
    KQC_ROUTINE(".kqc_keyring_unpickle", kqc_keyring_unpickle, 2),
    KQC_ROUTINE(".kqc_megolm_decrypt_event", kqc_megolm_decrypt_event, 3),
    KQC_ROUTINE(".kqc_megolm_event_try_decrypt", kqc_megolm_event_try_decrypt, 3),
    KQC_ROUTINE(".kqc_megolm_message_info", kqc_megolm_message_info, 1),
    KQC_ROUTINE(".kqc_olm_message_info", kqc_olm_message_info, 2),
    KQC_ROUTINE(".kqc_olm_session_keys", kqc_olm_session_keys, 1),
    KQC_ROUTINE(".kqc_pickle_key_new", kqc_pickle_key_new, 0),
    KQC_ROUTINE(".kqc_raw_wipe", kqc_raw_wipe, 1),
    KQC_ROUTINE(".kqc_room_events_decrypt", kqc_room_events_decrypt, 6),
    KQC_ROUTINE(".kqc_room_events_decrypt_packed", kqc_room_events_decrypt_packed, 5),
    KQC_ROUTINE(".kqc_storage_decrypt", kqc_storage_decrypt, 5),
    KQC_ROUTINE(".kqc_storage_encrypt", kqc_storage_encrypt, 3),
    KQC_ROUTINE(".kqc_storage_key_check", kqc_storage_key_check, 1),
    KQC_ROUTINE(".kqc_storage_key_from_passphrase", kqc_storage_key_from_passphrase, 7),
    KQC_ROUTINE(".kqc_storage_key_from_text", kqc_storage_key_from_text, 3),
    KQC_ROUTINE(".kqc_storage_key_new", kqc_storage_key_new, 0),
    KQC_ROUTINE(".kqc_storage_key_text", kqc_storage_key_text, 1),
    KQC_ROUTINE(".kqc_texts_unpack", kqc_texts_unpack, 3),
    KQC_ROUTINE(".kqc_verify_json", kqc_verify_json, 4),
    {nullptr, nullptr, 0},
};

#undef KQC_ROUTINE

}  // namespace

// R finds this function by name when it loads the library: it takes the file name without its
// extension and replaces the dots with underscores, so kq.seal.client gives R_init_kq_seal_client.
// C linkage and visibility keep the name findable, and renaming the library means renaming this
// function.
extern "C" attribute_visible void R_init_kq_seal_client(DllInfo* dll) {
  // Just the .Call table is given; the null arguments stand for the .C, .Fortran and .External
  // tables. R reads entries up to the one with a null name, so that entry must stay last.
  R_registerRoutines(dll, nullptr, kRoutineTable, nullptr, nullptr);
  // Turns off the search of the library's symbols by name, so a routine missing from the table
  // cannot be called even if it is exported.
  R_useDynamicSymbols(dll, FALSE);
  // R code must then pass the registered symbol objects to .Call; a routine name given as a
  // character string is refused.
  R_forceSymbols(dll, TRUE);
  // This library's own copies of the reporter and the unwind token: nothing
  // is shared with kq.seal.so at run time.
  kqs::binding::install_failure_reporter();
  // Must run before any routine does: r_call passes this token to R_UnwindProtect and resets it
  // afterwards, and both would get a null pointer without it.
  kqs::binding::make_unwind_token();
  kqs::binding::arm_allocation_faults();
  // Rf_error leaves by R's own jump, not by a C++ exception. That is acceptable here because this
  // function holds no object whose destructor would be skipped.
  if (!kqs::engine::initialise_crypto()) Rf_error("kq.seal: libsodium cannot be initialised");
}
