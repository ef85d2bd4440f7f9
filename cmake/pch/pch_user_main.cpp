// The program that makes the test programs' shared precompiled header (tests/CMakeLists.txt);
// it does nothing.
int main()
{
    return 0;
}
