// One-time set-up of libxml2 for the XML store.
#pragma once

namespace xmlstore {

// Initialises the parser once per process (thread-safe), makes every external entity or schema
// load fail (documents fetch nothing), and silences libxml2's error output on the calling thread.
// Every store operation that reaches libxml2 calls it first. The library is never cleaned up while
// the process runs.
void EnsureLibrary();

}  // namespace xmlstore
