// The connection tests' in-memory I/O handler, for the writer tests.
#include "net/support/MemoryIOHandler.cpp"
