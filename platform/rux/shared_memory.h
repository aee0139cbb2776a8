// Memory shared by the processes of one server: made before the workers are
// forked, so every worker sees the same bytes. What lives there must hold no
// pointers (each process maps it at the same address, but only records of
// plain values and process-shared locks stay meaningful across a fork).
#pragma once

#include <cstddef>
#include <string>

/// `size` bytes of zeroed memory that stay shared with every process forked
/// after the call; kept until ruxSharedFree (usually as long as the server). Null with
/// `error` set when the system refuses the mapping.
void *ruxSharedAlloc(size_t size, std::string *error);

/// Unmaps what ruxSharedAlloc gave (for a record that ends before the server does).
void ruxSharedFree(void *memory, size_t size);
