/* Memory for reads whose length the slots do not bound in advance.
 *
 * ReadText (slot 12) and ReadCounted (slot 20) write into a buffer "large enough": up
 * to the stream's end, which the slots do not tell. A stream holds less than 4 GiB, so
 * a buffer of 4 GiB + 1 bytes is always large enough. It is reserved once as address
 * space (MAP_NORESERVE): only the pages that a read touches take memory, and after a
 * long text those beyond the first MiB are given back. Calls run with the GIL held, so
 * one buffer serves the process. */
#include <sys/mman.h>

#include "python/ext/PySorvel.h"

#define TEXT_BUFFER_SIZE (((size_t)1 << 32) + 4096)
#define TEXT_BUFFER_KEPT ((size_t)1 << 20)
#define SKIP_BUFFER_SIZE (256u * 1024u)

static char* s_pTextBuffer = NULL;
static size_t s_nTextTouched = 0; /* bytes of the text buffer that may hold pages */
static unsigned char s_abSkip[SKIP_BUFFER_SIZE];

char* PySorvelTextBuffer(void) {
    if (s_pTextBuffer == NULL) {
        void* p = mmap(NULL, TEXT_BUFFER_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            PyErr_SetString(PyExc_MemoryError,
                            "no address space for reading a text of unknown length");
            return NULL;
        }
        s_pTextBuffer = p;
    }
    return s_pTextBuffer;
}

void PySorvelTextBufferTrim(size_t nUsed) {
    if (nUsed > s_nTextTouched) s_nTextTouched = nUsed;
    if (s_nTextTouched <= TEXT_BUFFER_KEPT) return;
    madvise(s_pTextBuffer + TEXT_BUFFER_KEPT, s_nTextTouched - TEXT_BUFFER_KEPT, MADV_DONTNEED);
    s_nTextTouched = TEXT_BUFFER_KEPT;
}

void* PySorvelSkipBuffer(uint32_t* pnSize) {
    *pnSize = SKIP_BUFFER_SIZE;
    return s_abSkip;
}
