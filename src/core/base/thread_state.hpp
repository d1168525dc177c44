// Thread-local state set up ahead of its first use. The C library allocates
// a loaded library's thread-local block (the C++ runtime's exception state
// among them) and registers a thread_local's destructor lazily, at a
// thread's first use, and ends the process when that allocation fails; set
// up here, a shortage is a reported failure instead.
#pragma once

namespace tavex {

using ThreadStateSetUp = void (*)();

// Adds a set-up that prepare_thread_state runs on each thread (touching a
// thread_local with a destructor, for instance). For static initialisers;
// at most a handful exist. False when the table is full. A set-up takes no
// lock: the thread that starts a worker waits for it holding the pool's
// locks, and perhaps the interpreter lock.
bool register_thread_state(ThreadStateSetUp set_up);

// Sets up, once per thread, the exception state of the C++ runtime, this
// library's thread-local block and every registered thread_local. False
// when memory is too short to do so; nothing is left half set up that a
// later call cannot finish.
bool prepare_thread_state();

}  // namespace tavex
