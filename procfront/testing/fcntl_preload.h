// The two entry points of fcntl a module preloaded by the tests (LD_PRELOAD)
// takes over: each reads its one argument and hands the call to the module's
// own `Chiama(nome, fd, cmd, arg)`, which forwards it, by that name, to the
// next definition (dlsym(RTLD_NEXT, nome)) or answers it itself. Expanded once
// at file scope, after `Chiama` is declared.
#pragma once

#include <stdarg.h>

#define NARVOS_FCNTL_PRELOAD(Chiama)             \
  extern "C" int fcntl(int fd, int cmd, ...) {   \
    va_list a;                                   \
    va_start(a, cmd);                            \
    void* arg = va_arg(a, void*);                \
    va_end(a);                                   \
    return Chiama("fcntl", fd, cmd, arg);        \
  }                                              \
  extern "C" int fcntl64(int fd, int cmd, ...) { \
    va_list a;                                   \
    va_start(a, cmd);                            \
    void* arg = va_arg(a, void*);                \
    va_end(a);                                   \
    return Chiama("fcntl64", fd, cmd, arg);      \
  }
