/* _sorvel.Stream: one named stream of a store, with a position of its own.
 *
 * Every read and write first makes the stream current at the object's position (see
 * PySorvel.h); when the object is current already, which is the common case, a typed
 * call is a comparison and one slot call. Values are the slots' own: fixed-width
 * numbers in their little-endian image, texts ended by a 0 byte, counted texts after a
 * u32 length. Reads never fail: past the buffer's end they give zeros, as the slots
 * do. */
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "python/ext/Cursor.h"
#include "python/ext/Names.h"

/* Bulk calls of at least this many bytes let the GIL go. */
#define BULK_WITHOUT_GIL (1u << 20)

// Makes the Python object only; nothing here selects the stream in the store. tp_alloc hands out
// zeroed memory, so a new object starts at position 0 with no weak references. Returns a new
// reference, or null with the exception set.
CPyStream* PySorvelStreamNew(CPyStore* pStore, PyObject* pName) {
    CPyStream* self = (CPyStream*)CPyStream_Type.tp_alloc(&CPyStream_Type, 0);
    if (self == NULL) return NULL;
    // A strong reference: the store outlives each of its stream objects, which is why the methods
    // below use m_pStore without a null check.
    self->m_pStore = (CPyStore*)Py_NewRef((PyObject*)pStore);
    self->m_pName = Py_NewRef(pName);
    return self;
}

// Refuses construction from Python. An object made without a store and a name would leave null
// pointers that the methods dereference.
static PyObject* Stream_new(PyTypeObject* pType, PyObject* pArgs, PyObject* pKwargs) {
    (void)pType;
    (void)pArgs;
    (void)pKwargs;
    PyErr_SetString(PyExc_TypeError,
                    "streams are made by their store: store.create(name) or store.select(name)");
    return NULL;
}

static void Stream_dealloc(CPyStream* self) {
    // Weak references go first, while the object is still whole, since their callbacks can run
    // Python code.
    if (self->m_pWeakrefs != NULL) PyObject_ClearWeakRefs((PyObject*)self);
    /* The store keeps the cursor: another object of this stream may still use it. */
    if (self->m_pStore != NULL && self->m_pStore->m_pOwner == self) self->m_pStore->m_pOwner = NULL;
    Py_CLEAR(self->m_pName);
    // Has to come after the m_pOwner test above: this may drop the last reference to the store,
    // and m_pOwner is a plain pointer that must not outlast the object it names.
    Py_CLEAR(self->m_pStore);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

/* ---- Moving the cursor ---- */

/* The capacity that one write of nCount bytes at nAt leaves in a buffer of nRoom, by the
 * growth rule. REQUIRES: nAt <= nRoom <= SORVEL_MAX_STREAM_SIZE, nCount < 2^32. */
static uint64_t AfterWrite(uint64_t nRoom, uint64_t nAt, uint64_t nCount) {
    // The test is strict, so a write that exactly fills the buffer already goes to the growth
    // rule. With room 16 and position 12, 3 bytes leave 16, while 4 bytes ask SorvelGrownCapacity.
    // The subtraction cannot wrap because nAt never exceeds nRoom.
    if (nCount < nRoom - nAt) return nRoom;
    return SorvelGrownCapacity((uint32_t)nRoom, (uint32_t)nAt, (uint32_t)nCount);
}

/* Before a write of the nParts pieces in anCounts (one write of the slots each, in
 * turn): the stream current at the object's position, and the capacity after them,
 * which a store image must be able to record. 0, or -1 with nothing written. */
static int PrepareWrites(CPyStream* self, const uint64_t* anCounts, int nParts, uint64_t* pnRoom) {
    CPyStore* pStore = self->m_pStore;
    // Positioning comes first because m_nCursor and m_nRoom describe whichever stream is current;
    // read earlier, they could belong to another one.
    if (PySorvelStorePosition(pStore, self) < 0) return -1;
    uint64_t nAt = pStore->m_nCursor, nRoom = pStore->m_nRoom, nTotal = 0;
    for (int i = 0; i < nParts; ++i) nTotal += anCounts[i];
    // This limit on the total also bounds each piece, which is what lets AfterWrite and the
    // callers narrow the counts to 32 bits without losing anything.
    if (nTotal > SORVEL_MAX_STREAM_SIZE || nAt + nTotal > SORVEL_MAX_STREAM_SIZE) {
        PyErr_Format(PyExc_OverflowError,
                     "a stream holds at most %llu bytes (the image records sizes as signed "
                     "32-bit numbers): %llu more at %llu is too many",
                     (unsigned long long)SORVEL_MAX_STREAM_SIZE, (unsigned long long)nTotal,
                     (unsigned long long)nAt);
        return -1;
    }
    // Growth is worked out piece by piece, as the slots will do it. A counted text of 5 characters
    // is a write of 4 and then one of 5, and growing twice need not end at the capacity that a
    // single write of 9 would give.
    for (int i = 0; i < nParts; ++i) {
        nRoom = AfterWrite(nRoom, nAt, anCounts[i]);
        nAt += anCounts[i];
        // Tested after each piece, not just at the end, because the next AfterWrite requires a
        // room within the limit.
        if (nRoom > SORVEL_MAX_STREAM_SIZE) {
            PyErr_Format(PyExc_ValueError,
                         "writing %llu bytes at %llu would grow the stream's buffer to %llu "
                         "bytes, past the %llu that a store image can record",
                         (unsigned long long)nTotal, (unsigned long long)pStore->m_nCursor,
                         (unsigned long long)nRoom, (unsigned long long)SORVEL_MAX_STREAM_SIZE);
            return -1;
        }
    }
    *pnRoom = nRoom;
    // The capacity is handed out on success only. The caller passes it to Wrote once the slots
    // have written the same pieces.
    return 0;
}

// The case of a single slot write: the count's address serves as an array of one.
static int PrepareWrite(CPyStream* self, uint64_t nCount, uint64_t* pnRoom) {
    return PrepareWrites(self, &nCount, 1, pnRoom);
}

/* A write fits without growing the buffer, by the object that owns the cursor. */
#define WRITE_FITS(pStore, self, nCount)                   \
    ((pStore)->m_pOwner == (self) && !(pStore)->m_bBusy && \
     (nCount) < (pStore)->m_nRoom - (pStore)->m_nCursor)

/* After a write of nCount bytes that PrepareWrite said leaves nRoom. */
static inline void Wrote(CPyStore* pStore, uint64_t nCount, uint64_t nRoom) {
    // m_nCursor is this side's own count of where the slots' cursor stands, so nCount must be
    // exactly what the slot wrote. An error here would shift every later position of the stream.
    pStore->m_nCursor += nCount;
    if (nRoom != pStore->m_nRoom) PySorvelStoreGrew(pStore, nRoom);
}

/* After a read that asked for nCount bytes: a read stops at the end of the buffer. */
static inline void Read(CPyStore* pStore, uint64_t nCount) {
    // Clamps the move as the slots do: with room 10 and the cursor at 8, a 4-byte read moves it by
    // 2, to 10, and further reads leave it there.
    uint64_t nLeft = pStore->m_nRoom - pStore->m_nCursor;
    pStore->m_nCursor += nCount < nLeft ? nCount : nLeft;
}

/* ---- Numbers ---- */

static int ToUnsigned(PyObject* pArg, unsigned long long nMax, const char* pszType,
                      unsigned long long* pnValue) {
    unsigned long long n;
    // A plain int is converted directly. Anything else goes through __index__, so a bool or an
    // integer-like object is accepted, while a float raises TypeError.
    if (PyLong_CheckExact(pArg)) {
        n = PyLong_AsUnsignedLongLong(pArg);
    } else {
        PyObject* pIndex = PyNumber_Index(pArg);
        if (pIndex == NULL) return -1;
        n = PyLong_AsUnsignedLongLong(pIndex);
        Py_DECREF(pIndex);
    }
    // All bits set is both the error mark and the valid value 18446744073709551615, so only a
    // pending exception tells them apart.
    if (n == (unsigned long long)-1 && PyErr_Occurred()) {
        // Python raises OverflowError both for negative numbers and for those beyond 64 bits. The
        // message is replaced by one that names the type and its range; other exceptions pass
        // through untouched.
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_OverflowError, "%s takes 0 to %llu", pszType, nMax);
        }
        return -1;
    }
    // Catches what fits 64 bits but not the type, such as 256 for a u8. For u64 the limit is the
    // whole range, so this is never true.
    if (n > nMax) {
        PyErr_Format(PyExc_OverflowError, "%s takes 0 to %llu, not %llu", pszType, nMax, n);
        return -1;
    }
    *pnValue = n;
    return 0;
}

static int ToInt32(PyObject* pArg, int32_t* pnValue) {
    int bOverflow = 0;
    // A value too big for a long gives -1 with bOverflow set and no exception. The pending
    // exception tested next therefore means that the argument was no integer at all.
    long n = PyLong_AsLongAndOverflow(pArg, &bOverflow);
    if (n == -1 && PyErr_Occurred()) return -1;
    // Both tests are needed: where long has 32 bits the overflow flag does the work, and where it
    // has 64 bits the range comparison does.
    if (bOverflow || n < INT32_MIN || n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "i32 takes -2147483648 to 2147483647");
        return -1;
    }
    *pnValue = (int32_t)n;
    return 0;
}

// The argument is converted before the store is looked at, because __index__ may run Python code
// that uses the store and changes its owner or cursor. Then there are two paths: if the value fits
// and the object owns an idle cursor, one slot call and an addition; otherwise PrepareWrite, the
// same slot, and Wrote to record any growth.
#define DEFINE_WRITE_UNSIGNED(NAME, CTYPE, MAX, TYPENAME, SLOT)         \
    static PyObject* Stream_##NAME(CPyStream* self, PyObject* pArg) {   \
        unsigned long long n;                                           \
        if (ToUnsigned(pArg, MAX, TYPENAME, &n) < 0) return NULL;       \
        CPyStore* pStore = self->m_pStore;                              \
        if (WRITE_FITS(pStore, self, sizeof(CTYPE))) {                  \
            pStore->m_pStore->lpVtbl->SLOT(pStore->m_pStore, (CTYPE)n); \
            pStore->m_nCursor += sizeof(CTYPE);                         \
            Py_RETURN_NONE;                                             \
        }                                                               \
        uint64_t nRoom;                                                 \
        if (PrepareWrite(self, sizeof(CTYPE), &nRoom) < 0) return NULL; \
        pStore->m_pStore->lpVtbl->SLOT(pStore->m_pStore, (CTYPE)n);     \
        Wrote(pStore, sizeof(CTYPE), nRoom);                            \
        Py_RETURN_NONE;                                                 \
    }

// The C type sets both the cast and the distance the cursor moves, so it must match the width that
// the named slot writes.
DEFINE_WRITE_UNSIGNED(write_u8, uint8_t, 0xFFull, "u8", WriteByte)
DEFINE_WRITE_UNSIGNED(write_u16, uint16_t, 0xFFFFull, "u16", WriteWord)
DEFINE_WRITE_UNSIGNED(write_u32, uint32_t, 0xFFFFFFFFull, "u32", WriteDWordA)
DEFINE_WRITE_UNSIGNED(write_u64, uint64_t, 0xFFFFFFFFFFFFFFFFull, "u64", WriteQWord)

static PyObject* Stream_write_i32(CPyStream* self, PyObject* pArg) {
    int32_t n;
    // Converted before the store is examined, as in the unsigned writers, since __index__ can run
    // code that moves the cursor.
    if (ToInt32(pArg, &n) < 0) return NULL;
    CPyStore* pStore = self->m_pStore;
    // The quick path needs more than 4 bytes left. With exactly 4 left the write takes the slower
    // path below, where the growth rule is applied.
    if (WRITE_FITS(pStore, self, 4)) {
        pStore->m_pStore->lpVtbl->WriteDWordB(pStore->m_pStore, n);
        pStore->m_nCursor += 4;
        Py_RETURN_NONE;
    }
    uint64_t nRoom;
    if (PrepareWrite(self, 4, &nRoom) < 0) return NULL;
    pStore->m_pStore->lpVtbl->WriteDWordB(pStore->m_pStore, n);
    // Does the cursor move that the quick path does by hand, and also reports a changed capacity
    // to the store.
    Wrote(pStore, 4, nRoom);
    Py_RETURN_NONE;
}

// Unlike WRITE_FITS this has no test for room, because a read at the end is allowed. A busy store
// is sent through PySorvelStorePosition even when the object is the owner.
#define READ_NEEDS_POSITIONING(pStore, self) ((pStore)->m_pOwner != (self) || (pStore)->m_bBusy)

// Positions only when needed, lets the slot fill n, and moves the cursor through Read, which stops
// at the end. A read_u16 with a single byte 5 left gives 5, the missing high byte being 0, and
// moves the cursor by 1.
#define DEFINE_READ(NAME, CTYPE, SLOT, BOX)                                                  \
    static PyObject* Stream_##NAME(CPyStream* self, PyObject* pUnused) {                     \
        (void)pUnused;                                                                       \
        CPyStore* pStore = self->m_pStore;                                                   \
        if (READ_NEEDS_POSITIONING(pStore, self) && PySorvelStorePosition(pStore, self) < 0) \
            return NULL;                                                                     \
        CTYPE n = 0;                                                                         \
        pStore->m_pStore->lpVtbl->SLOT(pStore->m_pStore, &n);                                \
        Read(pStore, sizeof(CTYPE));                                                         \
        return BOX(n);                                                                       \
    }

// The boxing function must hold the type's whole range. A u32 needs PyLong_FromUnsignedLong: where
// long has 32 bits, PyLong_FromLong would turn values above 2147483647 negative.
DEFINE_READ(read_u8, uint8_t, ReadByte, PyLong_FromLong)
DEFINE_READ(read_u16, uint16_t, ReadWord, PyLong_FromLong)
DEFINE_READ(read_u32, uint32_t, ReadDWordA, PyLong_FromUnsignedLong)
DEFINE_READ(read_i32, int32_t, ReadDWordB, PyLong_FromLong)
DEFINE_READ(read_u64, uint64_t, ReadQWord, PyLong_FromUnsignedLongLong)

/* ---- Texts ---- */

/* The bytes of a text to write: str in UTF-8, or any bytes-like; no 0 byte inside,
 * since the slots take texts that end at the first one. New bytes, or null. */
static PyObject* TextBytes(PyObject* pText) {
    PyObject* pBytes;
    if (PyUnicode_Check(pText)) {
        // Fails with UnicodeEncodeError for a str holding lone surrogates; the null is passed on
        // below.
        pBytes = PyUnicode_AsUTF8String(pText);
    } else if (PyBytes_Check(pText)) {
        // Bytes are immutable, so the caller's object is shared and not copied.
        pBytes = Py_NewRef(pText);
    } else if (PyObject_CheckBuffer(pText)) {
        // Other buffers are copied into bytes, which gives a fixed snapshot and the closing 0 byte
        // that CPython keeps after the contents of a bytes object. The slots rely on that byte.
        pBytes = PyBytes_FromObject(pText);
    } else {
        PyErr_Format(PyExc_TypeError, "a text is str or bytes, not %.100s",
                     Py_TYPE(pText)->tp_name);
        return NULL;
    }
    if (pBytes == NULL) return NULL;
    // Searches the contents only; the closing 0 byte lies outside the size and is not found. An
    // empty text passes.
    if (memchr(PyBytes_AS_STRING(pBytes), 0, (size_t)PyBytes_GET_SIZE(pBytes)) != NULL) {
        Py_DECREF(pBytes);
        PyErr_SetString(PyExc_ValueError,
                        "a text cannot hold a 0 byte: the slots take texts that end at the "
                        "first one (write the bytes with write())");
        return NULL;
    }
    return pBytes;
}

/* 0: write_text (slot 23), 1: write_string (slot 22), 2: write_counted (slot 31). */
static PyObject* WriteTextAs(CPyStream* self, PyObject* pText, int nKind) {
    // Done before the store is positioned, as converting a buffer object may run Python code that
    // uses the store.
    PyObject* pBytes = TextBytes(pText);
    if (pBytes == NULL) return NULL;
    uint64_t nLength = (uint64_t)PyBytes_GET_SIZE(pBytes);
    /* A counted text is two writes of the slots: the length, then the characters. */
    uint64_t anCounts[2] = {nKind == 2 ? 4 : nLength + 1, nLength};
    // The total that the cursor will move. For "abc" it is 4 as a text or string (3 and the 0
    // byte), and 7 as a counted text (the length's 4 and 3).
    uint64_t nCount = nKind == 2 ? 4 + nLength : nLength + 1;
    uint64_t nRoom;
    CPyStore* pStore = self->m_pStore;
    // anCounts[1] has a meaning only for a counted text, so the other kinds pass a single piece.
    if (PrepareWrites(self, anCounts, nKind == 2 ? 2 : 1, &nRoom) < 0) {
        Py_DECREF(pBytes);
        return NULL;
    }
    OVSorvelC* p = pStore->m_pStore;
    // Points into pBytes, which therefore has to stay referenced until the slot has returned.
    const char* psz = PyBytes_AS_STRING(pBytes);
    // No length is passed to these slots: they find the end at the 0 byte. An inner 0 byte would
    // make them write less than nCount, which is why TextBytes refuses one.
    if (nKind == 0)
        p->lpVtbl->WriteText(p, psz);
    else if (nKind == 1)
        p->lpVtbl->WriteString(p, psz);
    else
        p->lpVtbl->WriteCounted(p, psz);
    Wrote(pStore, nCount, nRoom);
    Py_DECREF(pBytes);
    Py_RETURN_NONE;
}

static PyObject* Stream_write_text(CPyStream* self, PyObject* pText) {
    return WriteTextAs(self, pText, 0);
}
static PyObject* Stream_write_string(CPyStream* self, PyObject* pText) {
    return WriteTextAs(self, pText, 1);
}
// Here no 0 byte is written after the characters; the length in front marks the end.
static PyObject* Stream_write_counted(CPyStream* self, PyObject* pText) {
    return WriteTextAs(self, pText, 2);
}

/* The text read, as str in the encoding given, or as bytes for encoding None. */
static PyObject* TextResult(const char* pch, size_t nLength, PyObject* pEncoding,
                            const char* pszErrors) {
    // None asks for the raw bytes, while a null pEncoding means that the argument was not given
    // and selects UTF-8. Each way the characters are copied, so the caller may release pch
    // afterwards.
    if (pEncoding == Py_None) return PyBytes_FromStringAndSize(pch, (Py_ssize_t)nLength);
    const char* pszEncoding = pEncoding != NULL ? PyUnicode_AsUTF8(pEncoding) : "utf-8";
    // Happens for an encoding name that has no UTF-8 form, such as one with a lone surrogate.
    if (pszEncoding == NULL) return NULL;
    return PyUnicode_Decode(pch, (Py_ssize_t)nLength, pszEncoding, pszErrors);
}

static int ParseTextArgs(PyObject* pArgs, PyObject* pKwargs, const char* pszFormat,
                         PyObject** ppEncoding, const char** ppszErrors) {
    // Shared by the three text readers; pszFormat differs only in the function name after the
    // colon, which Python puts into its error messages.
    static char* apszKeywords[] = {"encoding", "errors", NULL};
    *ppEncoding = NULL;
    *ppszErrors = "strict";
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKwargs, pszFormat, apszKeywords, ppEncoding,
                                     ppszErrors))
        return -1;
    // The "O" in the format accepts any object, so the type is checked here. The reference is
    // borrowed from the arguments and needs no release.
    if (*ppEncoding != NULL && *ppEncoding != Py_None && !PyUnicode_Check(*ppEncoding)) {
        PyErr_SetString(PyExc_TypeError, "encoding is a str or None");
        return -1;
    }
    return 0;
}

/* 0: read_text (slot 12), 2: read_counted (slot 20). */
static PyObject* ReadIntoTextBuffer(CPyStream* self, PyObject* pArgs, PyObject* pKwargs,
                                    int nKind) {
    PyObject* pEncoding;
    const char* pszErrors;
    // Arguments are parsed before the stream is positioned, so a bad call does not disturb the
    // store's current stream.
    if (ParseTextArgs(pArgs, pKwargs, nKind == 0 ? "|Os:read_text" : "|Os:read_counted", &pEncoding,
                      &pszErrors) < 0)
        return NULL;
    CPyStore* pStore = self->m_pStore;
    if (PySorvelStorePosition(pStore, self) < 0) return NULL;
    char* pBuffer = PySorvelTextBuffer();
    if (pBuffer == NULL) return NULL;
    OVSorvelC* p = pStore->m_pStore;
    size_t nLength;
    if (nKind == 0) {
        p->lpVtbl->ReadText(p, pBuffer);
        // The slot's text is measured by its 0 byte. "abc" gives 3 and moves the cursor by 4; if
        // just "ab" was left with no 0 byte, the length is 2 and Read cuts the move of 3 down to
        // 2.
        nLength = strlen(pBuffer);
        /* The text and its 0 byte, or up to the end when no 0 byte came first. */
        Read(pStore, (uint64_t)nLength + 1);
    } else {
        // Going through uint32_t keeps the returned number from being sign-extended into a huge
        // size_t.
        nLength = (size_t)(uint32_t)p->lpVtbl->ReadCounted(p, pBuffer);
        /* The length, then what of the characters the buffer holds. */
        Read(pStore, 4 + (uint64_t)nLength);
    }
    // Must come before the trim, as it copies the characters out of pBuffer. When decoding fails
    // the null still passes through the trim, so the buffer is looked after on both ways out.
    PyObject* pResult = TextResult(pBuffer, nLength, pEncoding, pszErrors);
    PySorvelTextBufferTrim(nLength + 1);
    return pResult;
}

static PyObject* Stream_read_text(CPyStream* self, PyObject* pArgs, PyObject* pKwargs) {
    return ReadIntoTextBuffer(self, pArgs, pKwargs, 0);
}
static PyObject* Stream_read_counted(CPyStream* self, PyObject* pArgs, PyObject* pKwargs) {
    return ReadIntoTextBuffer(self, pArgs, pKwargs, 2);
}

static PyObject* Stream_read_string(CPyStream* self, PyObject* pArgs, PyObject* pKwargs) {
    PyObject* pEncoding;
    const char* pszErrors;
    if (ParseTextArgs(pArgs, pKwargs, "|Os:read_string", &pEncoding, &pszErrors) < 0) return NULL;
    CPyStore* pStore = self->m_pStore;
    if (PySorvelStorePosition(pStore, self) < 0) return NULL;
    // This slot fills a string object rather than the text buffer. From here on the string is
    // owned by this function and has to be freed before it returns.
    CString* pString = SorvelStringCreate();
    if (pString == NULL) return PyErr_NoMemory();
    pStore->m_pStore->lpVtbl->ReadString(pStore->m_pStore, pString);
    size_t nLength = SorvelStringGetLength(pString);
    // The extra 1 is the 0 byte after the text; Read drops it when the buffer ended first.
    Read(pStore, (uint64_t)nLength + 1);
    PyObject* pResult = TextResult(SorvelStringGetText(pString), nLength, pEncoding, pszErrors);
    // Freed only after TextResult, which reads from the string's own memory.
    SorvelStringFree(pString);
    return pResult;
}

/* ---- Bytes ---- */

static PyObject* Stream_write(CPyStream* self, PyObject* pData) {
    Py_buffer view;
    // Asks for one contiguous run of bytes; a str has no buffer and raises TypeError. While the
    // view is held, a bytearray cannot be resized, so view.buf stays valid even without the GIL.
    if (PyObject_GetBuffer(pData, &view, PyBUF_SIMPLE) < 0) return NULL;
    CPyStore* pStore = self->m_pStore;
    uint64_t nCount = (uint64_t)view.len;
    uint64_t nRoom;
    // Besides positioning, this bounds nCount, so that the casts to uint32_t below lose nothing.
    if (PrepareWrite(self, nCount, &nRoom) < 0) {
        PyBuffer_Release(&view);
        return NULL;
    }
    OVSorvelC* p = pStore->m_pStore;
    if (nCount >= BULK_WITHOUT_GIL) {
        // Set before the GIL is released and cleared after it is taken again, so the flag changes
        // only under the GIL. Meanwhile it keeps typed calls from other threads off their direct
        // slot call.
        pStore->m_bBusy = 1;
        Py_BEGIN_ALLOW_THREADS
        p->lpVtbl->WriteBytes(p, view.buf, (uint32_t)nCount);
        Py_END_ALLOW_THREADS
        pStore->m_bBusy = 0;
    } else {
        p->lpVtbl->WriteBytes(p, view.buf, (uint32_t)nCount);
    }
    // The cursor and the room are updated with the GIL held, once the slot has finished.
    Wrote(pStore, nCount, nRoom);
    PyBuffer_Release(&view);
    // There are no partial writes: the result is the full count, or an exception was raised before
    // any byte was written.
    return PyLong_FromUnsignedLongLong(nCount);
}

/* Reads nCount bytes at the cursor into pBuffer: zeros where the buffer ends. */
static void ReadPieces(OVSorvelC* p, char* pBuffer, uint64_t nCount) {
    // ReadBytes takes a 32-bit count, so long reads go in pieces of at most 1073741824 bytes. A
    // read of 2684354560 bytes makes two such pieces and one of 536870912. A count of 0 calls
    // nothing.
    for (uint64_t nDone = 0; nDone < nCount;) {
        uint64_t nLeft = nCount - nDone;
        uint32_t nPiece = nLeft < (1u << 30) ? (uint32_t)nLeft : (1u << 30);
        p->lpVtbl->ReadBytes(p, pBuffer + nDone, nPiece);
        nDone += nPiece;
    }
}

// The caller must have positioned the stream already, and must keep pBuffer alive and unshared,
// since the slots may fill it while other threads run.
static void ReadInto(CPyStore* pStore, char* pBuffer, uint64_t nCount) {
    OVSorvelC* p = pStore->m_pStore;
    if (nCount >= BULK_WITHOUT_GIL) {
        pStore->m_bBusy = 1;
        Py_BEGIN_ALLOW_THREADS
        ReadPieces(p, pBuffer, nCount);
        Py_END_ALLOW_THREADS
        pStore->m_bBusy = 0;
    } else {
        ReadPieces(p, pBuffer, nCount);
    }
    // Moved once for the whole count; the clamp gives the same end as clamping after each piece.
    Read(pStore, nCount);
}

static PyObject* Stream_read(CPyStream* self, PyObject* const* ppArgs, Py_ssize_t nArgs) {
    if (nArgs > 1) {
        PyErr_SetString(PyExc_TypeError, "read() takes at most one argument");
        return NULL;
    }
    // No argument and None both mean everything that is left, and so does any negative number, as
    // the test further down is for less than 0.
    Py_ssize_t nWanted = -1;
    if (nArgs == 1 && ppArgs[0] != Py_None) {
        // Passing an exception type makes a number too large for Py_ssize_t raise instead of being
        // clipped silently.
        nWanted = PyNumber_AsSsize_t(ppArgs[0], PyExc_OverflowError);
        if (nWanted == -1 && PyErr_Occurred()) return NULL;
    }
    CPyStore* pStore = self->m_pStore;
    if (nWanted == 0) {
        /* Reads nothing and moves nothing; the stream must still be there. */
        uint64_t nSize;
        // The size itself is not used; the call is made for its failure.
        if (PySorvelStreamSize(self, &nSize) < 0) return NULL;
        return PyBytes_FromStringAndSize(NULL, 0);
    }
    if (PySorvelStorePosition(pStore, self) < 0) return NULL;
    // With room 100 and the cursor at 40, read() gives 60 bytes. read(80) gives 80, the last 20 of
    // them zeros, and leaves the cursor at 100.
    uint64_t nCount = nWanted < 0 ? pStore->m_nRoom - pStore->m_nCursor : (uint64_t)nWanted;
    // The contents are uninitialised until ReadInto fills them, which it does completely, zeros
    // included. If the allocation fails the cursor has not moved.
    PyObject* pResult = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)nCount);
    if (pResult == NULL) {
        // Only a memory error gets the clearer message; a size that Python itself rejects keeps
        // its own exception.
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return NULL;
        return PyErr_Format(PyExc_MemoryError, "read(): cannot hold %llu bytes in memory",
                            (unsigned long long)nCount);
    }
    ReadInto(pStore, PyBytes_AS_STRING(pResult), nCount);
    return pResult;
}

static PyObject* Stream_readinto(CPyStream* self, PyObject* pTarget) {
    Py_buffer view;
    // A read-only object such as bytes raises BufferError here, before the store is touched.
    if (PyObject_GetBuffer(pTarget, &view, PyBUF_WRITABLE) < 0) return NULL;
    CPyStore* pStore = self->m_pStore;
    uint64_t nSize;
    // An empty target only checks that the stream can be reached, as read(0) does, and does not
    // make it current.
    if (view.len == 0 ? PySorvelStreamSize(self, &nSize) < 0
                      : PySorvelStorePosition(pStore, self) < 0) {
        PyBuffer_Release(&view);
        return NULL;
    }
    if (view.len != 0) ReadInto(pStore, view.buf, (uint64_t)view.len);
    // Taken before the release, after which the view must not be used. It is the full length even
    // when the buffer ended earlier and the rest was filled with zeros.
    Py_ssize_t nCount = view.len;
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(nCount);
}

static PyObject* Stream_tell(CPyStream* self, PyObject* pUnused) {
    (void)pUnused;
    uint64_t nAt;
    // Asked of PySorvelStreamAt and not read from m_nPosition, because reads and writes by the
    // current object advance only the store's m_nCursor.
    if (PySorvelStreamAt(self, &nAt) < 0) return NULL;
    return PyLong_FromUnsignedLongLong(nAt);
}

static PyObject* Stream_seek(CPyStream* self, PyObject* const* ppArgs, Py_ssize_t nArgs) {
    if (nArgs < 1 || nArgs > 2) {
        PyErr_SetString(PyExc_TypeError, "seek() takes an offset and an optional whence");
        return NULL;
    }
    long long nOffset = PyLong_AsLongLong(ppArgs[0]);
    if (nOffset == -1 && PyErr_Occurred()) return NULL;
    long nWhence = 0;
    if (nArgs == 2) {
        nWhence = PyLong_AsLong(ppArgs[1]);
        if (nWhence == -1 && PyErr_Occurred()) return NULL;
    }
    if (nWhence < 0 || nWhence > 2) {
        PyErr_Format(PyExc_ValueError,
                     "whence is 0, 1 or 2 (os.SEEK_SET, SEEK_CUR, SEEK_END), not %ld", nWhence);
        return NULL;
    }
    /* The answer first, from what is known, so that a seek that fails moves nothing. */
    CPyStore* pStore = self->m_pStore;
    uint64_t nSize, nAt;
    if (PySorvelStreamSize(self, &nSize) < 0 || PySorvelStreamAt(self, &nAt) < 0) return NULL;
    // The base is 0, the present position or the size, for whence 0, 1 and 2.
    uint64_t nBase = nWhence == 0 ? 0 : nWhence == 1 ? nAt : nSize;
    // The magnitude is formed as -(n + 1) + 1 because negating the lowest long long would
    // overflow. For -5 that is 4 + 1 = 5; from a base of 3 it is refused, from a base of 5 it
    // reaches 0.
    if (nOffset < 0 && (uint64_t)(-(nOffset + 1)) + 1 > nBase) {
        PyErr_SetString(PyExc_ValueError, "a position is never negative");
        return NULL;
    }
    uint64_t nTarget;
    // A forward target is compared by subtraction, so that a huge offset cannot wrap the sum. With
    // size 100 and position 40, seek(80, 1) finds 80 not below 60 and stops at 100, while seek(20,
    // 1) gives 60.
    if (nOffset < 0)
        nTarget = nBase - ((uint64_t)(-(nOffset + 1)) + 1);
    else
        nTarget = (uint64_t)nOffset < nSize - nBase ? nBase + (uint64_t)nOffset : nSize;
    /* The cursor never passes the end. Forward from where the object is current, it reads
     * on; else its stream is selected again (the cursor goes to 0) and read forward. */
    uint64_t nWas = nAt;
    if (pStore->m_pOwner == self) {
        // Skipping only goes forward, so a target behind the cursor needs the rewind first;
        // without it the subtraction in the next line would wrap. From 40 to 10 it rewinds and
        // skips 10; from 40 to 60 it just skips 20.
        if (nTarget < pStore->m_nCursor) PySorvelStoreRewind(pStore);
        if (PySorvelStoreSkip(pStore, nTarget - pStore->m_nCursor) < 0) {
            PySorvelStoreRelease(pStore);
            // Written after the release, so that the old position stands whatever the release
            // stored in the object.
            self->m_nPosition = nWas;
            PySorvelStoreForget(pStore);
            return NULL;
        }
    } else {
        // For an object that is not current the target is simply recorded, and
        // PySorvelStorePosition then selects the stream and reads forward to it. On failure the
        // old value is put back.
        self->m_nPosition = nTarget;
        if (PySorvelStorePosition(pStore, self) < 0) {
            self->m_nPosition = nWas;
            return NULL;
        }
    }
    return PyLong_FromUnsignedLongLong(nTarget);
}

/* The whole buffer, read through the slots from 0; the object keeps its position, to be
 * read forward to when it is used next. */
static PyObject* Stream_bytes(CPyStream* self, PyObject* pUnused) {
    (void)pUnused;
    uint64_t nSize;
    CPyStore* pStore = self->m_pStore;
    if (PySorvelStoreSelectWhole(pStore, self, &nSize) < 0) return NULL;
    PyObject* pWhole = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)nSize);
    if (pWhole == NULL) return NULL;
    // Goes through the same path as read(), so a large buffer is also copied with the GIL released
    // and the store marked busy.
    ReadInto(pStore, PyBytes_AS_STRING(pWhole), nSize);
    return pWhole;
}

// Serves len(); -1 tells Python that an exception is set.
static Py_ssize_t Stream_length(CPyStream* self) {
    uint64_t nSize;
    if (PySorvelStreamSize(self, &nSize) < 0) return -1;
    return (Py_ssize_t)nSize;
}

static PyObject* Stream_get_size(CPyStream* self, void* pClosure) {
    (void)pClosure;
    uint64_t nSize;
    if (PySorvelStreamSize(self, &nSize) < 0) return NULL;
    return PyLong_FromUnsignedLongLong(nSize);
}

static PyObject* Stream_get_version(CPyStream* self, void* pClosure) {
    (void)pClosure;
    CPyStore* pStore = self->m_pStore;
    // Only the right stream has to be selected: the version does not depend on the position, so
    // this does not use PySorvelStorePosition.
    if (PySorvelStoreSelectFor(pStore, self) < 0) return NULL;
    return PyLong_FromLong(pStore->m_pStore->lpVtbl->GetStreamVersion(pStore->m_pStore));
}

static int Stream_set_version(CPyStream* self, PyObject* pValue, void* pClosure) {
    (void)pClosure;
    // Python calls the setter with a null value for "del stream.version".
    if (pValue == NULL) {
        PyErr_SetString(PyExc_AttributeError, "a stream's version cannot be deleted");
        return -1;
    }
    int32_t nVersion;
    if (ToInt32(pValue, &nVersion) < 0) return -1;
    CPyStore* pStore = self->m_pStore;
    if (PySorvelStoreSelectFor(pStore, self) < 0) return -1;
    OVSorvelC* p = pStore->m_pStore;
    /* Checked here: the slot's -1 for a lower version is also a version of its own. */
    int32_t nOld = p->lpVtbl->GetStreamVersion(p);
    // Setting the same version again is accepted: from 3, both 3 and 4 pass, and 2 raises.
    if (nVersion < nOld) {
        PyErr_Format(PyExc_ValueError, "versions only rise: %d is below %d", (int)nVersion,
                     (int)nOld);
        return -1;
    }
    p->lpVtbl->SetStreamVersion(p, nVersion);
    return 0;
}

static PyObject* Stream_get_name(CPyStream* self, void* pClosure) {
    (void)pClosure;
    // Names are bytes and need not be valid UTF-8. A stray byte such as 0xFF becomes the lone
    // surrogate U+DCFF instead of an error, and encoding with surrogateescape gives the same bytes
    // back.
    return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(self->m_pName), PyBytes_GET_SIZE(self->m_pName),
                                "surrogateescape");
}

static PyObject* Stream_get_raw_name(CPyStream* self, void* pClosure) {
    (void)pClosure;
    return Py_NewRef(self->m_pName);
}

static PyObject* Stream_get_store(CPyStream* self, void* pClosure) {
    (void)pClosure;
    return Py_NewRef((PyObject*)self->m_pStore);
}

static PyObject* Stream_repr(CPyStream* self) {
    // Uses only the name held by the object, so a repr neither selects the stream nor depends on
    // its still being in the store.
    PyObject* pName = Stream_get_name(self, NULL);
    if (pName == NULL) return NULL;
    PyObject* pRepr = PyUnicode_FromFormat("<sorvel.Stream %R>", pName);
    Py_DECREF(pName);
    return pRepr;
}

/* Two stream objects are equal when they name one stream of one store. */
static PyObject* Stream_richcompare(CPyStream* self, PyObject* pOther, int nOp) {
    // Ordering and foreign types are left to Python, which then tries the other operand; for ==
    // and != it finally falls back to identity. Objects of subclasses do compare.
    if ((nOp != Py_EQ && nOp != Py_NE) || !PyObject_TypeCheck(pOther, &CPyStream_Type))
        Py_RETURN_NOTIMPLEMENTED;
    CPyStream* pStream = (CPyStream*)pOther;
    int bSame =
        self->m_pStore == pStream->m_pStore && PySorvelSameName(self->m_pName, pStream->m_pName);
    return PyBool_FromLong(nOp == Py_EQ ? bSame : !bSame);
}

/* hash((id(store), raw_name)), as equal objects need. */
static Py_hash_t Stream_hash(CPyStream* self) {
    // The store enters by its address, as equality compares stores by identity. The address stays
    // valid for the object's life because the object holds a reference. The position is left out,
    // so the hash does not change as the stream is used.
    PyObject* pStore = PyLong_FromVoidPtr(self->m_pStore);
    if (pStore == NULL) return -1;
    PyObject* pKey = PyTuple_Pack(2, pStore, self->m_pName);
    Py_DECREF(pStore);
    if (pKey == NULL) return -1;
    Py_hash_t nHash = PyObject_Hash(pKey);
    Py_DECREF(pKey);
    return nHash;
}

// The flags must agree with each function's signature: METH_FASTCALL functions get an array and a
// count and take no keywords, while the text readers take a tuple and a dict. The cast through
// void (*)(void) keeps compilers from warning about the differing function type.
static PyMethodDef s_streamMethods[] = {
    {"write_u8", (PyCFunction)Stream_write_u8, METH_O, "Writes a u8 (WriteByte)."},
    {"write_u16", (PyCFunction)Stream_write_u16, METH_O, "Writes a u16 (WriteWord)."},
    {"write_u32", (PyCFunction)Stream_write_u32, METH_O, "Writes a u32 (WriteDWordA)."},
    {"write_i32", (PyCFunction)Stream_write_i32, METH_O, "Writes an i32 (WriteDWordB)."},
    {"write_u64", (PyCFunction)Stream_write_u64, METH_O, "Writes a u64 (WriteQWord)."},
    {"read_u8", (PyCFunction)Stream_read_u8, METH_NOARGS, "Reads a u8 (ReadByte)."},
    {"read_u16", (PyCFunction)Stream_read_u16, METH_NOARGS, "Reads a u16 (ReadWord)."},
    {"read_u32", (PyCFunction)Stream_read_u32, METH_NOARGS, "Reads a u32 (ReadDWordA)."},
    {"read_i32", (PyCFunction)Stream_read_i32, METH_NOARGS, "Reads an i32 (ReadDWordB)."},
    {"read_u64", (PyCFunction)Stream_read_u64, METH_NOARGS, "Reads a u64 (ReadQWord)."},
    {"write_text", (PyCFunction)Stream_write_text, METH_O,
     "Writes the text and a 0 byte (WriteText)."},
    {"write_string", (PyCFunction)Stream_write_string, METH_O,
     "Writes the text and a 0 byte as a string (WriteString)."},
    {"write_counted", (PyCFunction)Stream_write_counted, METH_O,
     "Writes a u32 length and the text (WriteCounted)."},
    {"read_text", (PyCFunction)(void (*)(void))Stream_read_text, METH_VARARGS | METH_KEYWORDS,
     "read_text(encoding='utf-8', errors='strict'): the text up to its 0 byte (ReadText)."},
    {"read_string", (PyCFunction)(void (*)(void))Stream_read_string, METH_VARARGS | METH_KEYWORDS,
     "read_string(encoding='utf-8', errors='strict'): the text up to its 0 byte (ReadString)."},
    {"read_counted", (PyCFunction)(void (*)(void))Stream_read_counted, METH_VARARGS | METH_KEYWORDS,
     "read_counted(encoding='utf-8', errors='strict'): a counted text (ReadCounted)."},
    {"write", (PyCFunction)Stream_write, METH_O, "write(data) -> int: the bytes (WriteBytes)."},
    {"read", (PyCFunction)(void (*)(void))Stream_read, METH_FASTCALL,
     "read(n=-1) -> bytes: n bytes, zeros past the end; all that is left for -1 (ReadBytes)."},
    {"readinto", (PyCFunction)Stream_readinto, METH_O,
     "readinto(buffer) -> int: fills the buffer as read(len(buffer)) would."},
    {"tell", (PyCFunction)Stream_tell, METH_NOARGS,
     "The position: where the next read or write works (never past the end)."},
    {"seek", (PyCFunction)(void (*)(void))Stream_seek, METH_FASTCALL,
     "seek(offset, whence=0) -> int: moves the position, never past the end; one that "
     "would go before 0 raises ValueError and moves nothing."},
    {"__bytes__", (PyCFunction)Stream_bytes, METH_NOARGS, "The whole buffer."},
    {NULL, NULL, 0, NULL},
};

// Only the version has a setter; assigning to one of the others raises AttributeError.
static PyGetSetDef s_streamGetSet[] = {
    {"version", (getter)Stream_get_version, (setter)Stream_set_version,
     "The version (GetStreamVersion, SetStreamVersion): it only rises.", NULL},
    {"size", (getter)Stream_get_size, NULL, "The buffer's whole size.", NULL},
    {"name", (getter)Stream_get_name, NULL, "The name as str.", NULL},
    {"raw_name", (getter)Stream_get_raw_name, NULL, "The name's bytes.", NULL},
    {"store", (getter)Stream_get_store, NULL, "The store the stream belongs to.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

// With a length and no number protocol, Python takes an object's truth from its length: a stream
// whose buffer is empty is false, so test for a missing stream with "is None".
static PySequenceMethods s_streamSequence = {
    .sq_length = (lenfunc)Stream_length,
};

// Comparison and hash are given together, since a type that defines only the comparison becomes
// unhashable. The weak reference offset names the field that Stream_dealloc clears, and tp_new is
// the function that refuses, so instances come from PySorvelStreamNew.
PyTypeObject CPyStream_Type = {
    // clang-format off
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "sorvel._sorvel.Stream",
    // clang-format on
    .tp_basicsize = sizeof(CPyStream),
    .tp_dealloc = (destructor)Stream_dealloc,
    .tp_repr = (reprfunc)Stream_repr,
    .tp_as_sequence = &s_streamSequence,
    .tp_hash = (hashfunc)Stream_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc =
        "A stream of a store, with a position of its own.\n\n"
        "Made by ``store.create(name)`` or ``store.select(name)``. Reads and writes work at\n"
        "the position and move it; they first make the stream the store's current one again\n"
        "when another stream was used since (selecting it and reading forward to the\n"
        "position). Values are the slots' own: ``u8``, ``u16``, ``u32``, ``i32`` and ``u64``\n"
        "in their little-endian image; texts and strings as their bytes and a 0 byte; counted\n"
        "texts as a u32 length and the bytes. Reads never fail: past the end of the buffer\n"
        "they give zeros, as the slots do.\n\n"
        "The position moves only by the object's own reads, writes and seeks; queries\n"
        "(``tell()``, ``len()``, ``bytes()``, ``read(0)``, the version) and calls that raise\n"
        "leave it as it was. When the stream was replaced under the object by a shorter one\n"
        "(a load, a transfer, removing it and making it again), the object keeps its\n"
        "position and works at the stream's end while that lies before it, as a file object\n"
        "keeps its offset when the file is cut short: ``tell()`` then gives the end, and a\n"
        "read or write moves the position on from there.",
    .tp_richcompare = (richcmpfunc)Stream_richcompare,
    .tp_weaklistoffset = offsetof(CPyStream, m_pWeakrefs),
    .tp_methods = s_streamMethods,
    .tp_getset = s_streamGetSet,
    .tp_new = Stream_new,
};
