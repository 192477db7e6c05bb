// Memory a long-lived process has freed, handed back to the system. glibc
// keeps freed pages in the arena of the thread that allocated them, and
// gives back only what lies at an arena's top: once a large structure
// built by many threads (a whole store of records) is let go of, its pages
// stay resident among the live ones until malloc_trim walks the arenas.
#pragma once

namespace platform {

// From now on return_freed_memory hands the free pages back, and arenas
// keep no more spare room at their top than the allocator's default (a
// command-line run keeps more, to grow its arenas in fewer steps).
void start_returning_freed_memory();

// Asks for the free pages of every arena to be handed back, on a thread of
// its own so that no caller waits for the walk; requests made while one
// walk runs are answered by one more. Nothing until
// start_returning_freed_memory.
void return_freed_memory();

}  // namespace platform
