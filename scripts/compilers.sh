# Sourced by test.sh and run.sh before they configure: a new build folder compiles with clang,
# which takes about half of g++'s processor time for this project's units. g++ 12 builds it as
# well: CC=gcc CXX=g++ chooses it. A build folder keeps the compilers it was configured with.
if [ -z "${CC:-}" ] && [ -z "${CXX:-}" ] && command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  export CC=clang CXX=clang++
fi
