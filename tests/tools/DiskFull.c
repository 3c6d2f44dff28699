/* Preloaded into the sorvel program, makes the disk look full: once
 * SORVEL_TEST_DISK_FULL_AFTER bytes have been written to regular files, every further
 * write to a regular file fails with ENOSPC (the last one that fits is short, as on a
 * real full disk). Writes to pipes and terminals pass, so the program can still say
 * what went wrong. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long long g_nLeft = -2; /* -2: not read yet; -1: no limit */

__attribute__((visibility("default"))) ssize_t write(int hFile, const void* pBuf, size_t nCount) {
    static ssize_t (*pfnWrite)(int, const void*, size_t);
    if (pfnWrite == NULL)
        pfnWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (g_nLeft == -2) {
        const char* pszAfter = getenv("SORVEL_TEST_DISK_FULL_AFTER");
        g_nLeft = pszAfter != NULL ? atoll(pszAfter) : -1;
    }
    struct stat st;
    if (g_nLeft >= 0 && fstat(hFile, &st) == 0 && S_ISREG(st.st_mode)) {
        if (g_nLeft == 0) {
            errno = ENOSPC;
            return -1;
        }
        if ((long long)nCount > g_nLeft) nCount = (size_t)g_nLeft;
        ssize_t n = pfnWrite(hFile, pBuf, nCount);
        if (n > 0) g_nLeft -= n;
        return n;
    }
    return pfnWrite(hFile, pBuf, nCount);
}
