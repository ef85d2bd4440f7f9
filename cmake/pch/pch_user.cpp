// The unit that makes a shared precompiled header (cmake/KymTargets.cmake); it has no code.
