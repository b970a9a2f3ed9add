// The library's own exit, _exit, _Exit and abort. Code linked into the library
// (its own, and anything inlined into it) that calls one of them would end
// the whole R process; these definitions raise an R error instead.
//
// They have hidden visibility: the linker binds the library's own calls to
// them, while they stay out of the library's dynamic symbol table, so R and
// other packages keep the C library's functions. The compiler's built-in
// declarations of these names carry default visibility, so the definitions
// use other C++ names and take the symbol names through asm labels.
#include <R_ext/Error.h>

#define KQS_PROCESS_END(name, symbol, params) \
  extern "C" __attribute__((visibility("hidden"), noreturn)) void name params asm(symbol)

KQS_PROCESS_END(kqs_exit, "exit", (int status));
KQS_PROCESS_END(kqs__exit, "_exit", (int status));
KQS_PROCESS_END(kqs__Exit, "_Exit", (int status));
KQS_PROCESS_END(kqs_abort, "abort", ());

void kqs_exit(int status) {
  Rf_error("kq.seal: a call of exit(%d) inside the library was converted to an R error",
           status);
}

void kqs__exit(int status) {
  Rf_error("kq.seal: a call of _exit(%d) inside the library was converted to an R error",
           status);
}

void kqs__Exit(int status) {
  Rf_error("kq.seal: a call of _Exit(%d) inside the library was converted to an R error",
           status);
}

void kqs_abort() {
  Rf_error("kq.seal: a call of abort() (status 0) inside the library was converted to an R "
           "error");
}
