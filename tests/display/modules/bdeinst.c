/* The database engine's installer library as the /BDE switch loads it: its registration
 * writes "registered" into the file named by $KYM_TEST_BDE_MARK. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) long DllRegisterServer(void)
{
    const char* mark = getenv("KYM_TEST_BDE_MARK");
    FILE* file = mark != NULL ? fopen(mark, "w") : NULL;
    if (file == NULL)
        return 1;
    fputs("registered\n", file);
    fclose(file);
    return 0;
}
