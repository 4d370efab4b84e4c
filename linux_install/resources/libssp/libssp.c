/* The stack-protector runtime the installer loads at start-up along with
 * the compiler's other runtime libraries. The compiler here keeps that
 * support in libc, so the library the archive carries under the name
 * libssp.so.0 is this empty one: it loads everywhere and provides nothing
 * the program needs. */
