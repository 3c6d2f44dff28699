/* _sorvel.Store: one store of the module. What the extension knows of its state is
 * kept through Cursor.h; PySorvel.h says what is tracked and why. */
#include <stddef.h>

#include "python/ext/Cursor.h"
#include "python/ext/Listing.h"
#include "python/ext/Names.h"

// Shared by close and dealloc, and harmless when repeated: a second run finds m_pStore and
// m_pModule null and destroys nothing. It does not look at m_bBusy, so a caller must know that no
// call is running on the store.
static void GiveBack(CPyStore* self) {
    PySorvelStoreUpset(self);
    if (self->m_pStore != NULL) {
        CPyModule* pModule = self->m_pModule;
        // The live count drops only when the factory answers 1; m_pStore is cleared whatever it
        // answers, so the store is never handed back twice.
        if (pModule->m_pFactory->lpVtbl->DestroyStore(pModule->m_pFactory, self->m_pStore) == 1)
            --pModule->m_nLiveStores;
        self->m_pStore = NULL;
    }
    // This comes last because the store's reference may be the module's last one: dropping it can
    // unload the library that holds the factory and the code of DestroyStore.
    Py_CLEAR(self->m_pModule);
}

static PyObject* Store_new(PyTypeObject* pType, PyObject* pArgs, PyObject* pKwargs) {
    static char* apszKeywords[] = {"module", NULL};
    PyObject* pModuleArg;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKwargs, "O!:Store", apszKeywords, &CPyModule_Type,
                                     &pModuleArg))
        return NULL;
    CPyModule* pModule = (CPyModule*)pModuleArg;
    // A Module object can exist without a factory, for instance when its loading failed or
    // __init__ never ran.
    if (pModule->m_pFactory == NULL) {
        PyErr_SetString(PySorvel_Error, "the module was not loaded");
        return NULL;
    }
    CPyStore* self = (CPyStore*)pType->tp_alloc(pType, 0);
    if (self == NULL) return NULL;
    self->m_pStore = pModule->m_pFactory->lpVtbl->CreateStore(pModule->m_pFactory);
    if (self->m_pStore == NULL) {
        // tp_alloc zeroed the object, so dealloc finds no store and no module here: nothing goes
        // to the factory, and m_nLiveStores, not yet raised, is not lowered.
        Py_DECREF(self);
        PyErr_SetString(PyExc_MemoryError, "the module has no memory for a store");
        return NULL;
    }
    self->m_pModule = (CPyModule*)Py_NewRef(pModuleArg);
    self->m_pSizes = PyDict_New(); /* an empty store's sizes are known; null: read when wanted */
    // Lack of memory for the dict does not fail the creation. The exception must be cleared, since
    // returning an object with an exception set is an error in CPython.
    if (self->m_pSizes == NULL) PyErr_Clear();
    ++pModule->m_nLiveStores;
    ++pModule->m_nMade;
    return (PyObject*)self;
}

static void Store_dealloc(CPyStore* self) {
    // Weak references are cleared first, while the object is still whole, because their callbacks
    // can run Python code.
    if (self->m_pWeakrefs != NULL) PyObject_ClearWeakRefs((PyObject*)self);
    GiveBack(self);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyObject* Store_close(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    // The check is called for the exception it raises about the busy store; the comma then drops
    // its result and returns null. A store closed before is not busy and passes on to GiveBack,
    // which makes the second close quiet.
    if (self->m_bBusy) return PySorvelStoreCheck(self), NULL;
    GiveBack(self);
    Py_RETURN_NONE;
}

static PyObject* Store_select(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg, PYSORVEL_NAME_SELECT);
    if (pName == NULL) return NULL;
    int bFound = PySorvelStoreSelectName(self, pName);
    // Below 0 an exception is set already and is passed on; 0 means that there is no such stream,
    // and the KeyError then carries the object the caller gave, not the converted bytes.
    if (bFound <= 0) {
        Py_DECREF(pName);
        if (bFound == 0) PyErr_SetObject(PyExc_KeyError, pNameArg);
        return NULL;
    }
    CPyStream* pStream = PySorvelStreamNew(self, pName);
    Py_DECREF(pName);
    if (pStream == NULL) return NULL;
    // The new stream object starts at 0, where selecting put the cursor, so it can own the cursor
    // at once. The pointer is borrowed: the stream holds a strong reference to its store, and a
    // strong one back would make a cycle that keeps both alive.
    self->m_pOwner = pStream;
    return (PyObject*)pStream;
}

static PyObject* Store_create(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg, PYSORVEL_NAME_CREATE);
    if (pName == NULL) return NULL;
    // Sizes are made known before anything changes, because a stream that is selected must have a
    // known capacity. A failure here leaves the module's store without the new stream.
    if (PySorvelStoreKnowSizes(self) < 0) {
        Py_DECREF(pName);
        return NULL;
    }
    // CreateStream changes which stream is current, so the old selection is dropped before the
    // call. If the call fails, no stream is taken for current on the strength of what was true
    // before it.
    PySorvelStoreForget(self);
    if (self->m_pStore->lpVtbl->CreateStream(self->m_pStore, PyBytes_AS_STRING(pName)) != 0) {
        Py_DECREF(pName);
        return PyErr_NoMemory();
    }
    // Only after the slot answered 0 is the stream entered in the tracked state; the stream object
    // made next then becomes the owner of its cursor.
    PySorvelStoreCreated(self, pName);
    CPyStream* pStream = PySorvelStreamNew(self, pName);
    Py_DECREF(pName);
    if (pStream == NULL) return NULL;
    self->m_pOwner = pStream;
    return (PyObject*)pStream;
}

static PyObject* Store_remove(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg, PYSORVEL_NAME_SELECT);
    if (pName == NULL) return NULL;
    // Worked out before the removal, while m_pSelected still tells which stream was current. The
    // names are compared as converted, so removing "a\0b" while "a" is selected counts as removing
    // the current stream.
    int bCurrent = self->m_pSelected != NULL && PySorvelSameName(self->m_pSelected, pName);
    /* Positions are made exact while the stream is still there. */
    PySorvelStoreRelease(self);
    int32_t nResult =
        self->m_pStore->lpVtbl->RemoveStream(self->m_pStore, PyBytes_AS_STRING(pName));
    // Any answer but 0 is reported as a missing stream. The selection and the tracked sizes are
    // then left alone, as no stream went.
    if (nResult != 0) {
        Py_DECREF(pName);
        PyErr_SetObject(PyExc_KeyError, pNameArg);
        return NULL;
    }
    /* The current stream stays current unless it is the one removed. */
    if (bCurrent) PySorvelStoreForget(self);
    PySorvelStoreRemoved(self, pName);
    Py_DECREF(pName);
    Py_RETURN_NONE;
}

static PyObject* Store_clear(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    if (PySorvelStoreCheck(self) < 0) return NULL;
    self->m_pStore->lpVtbl->RemoveAllStreams(self->m_pStore);
    // The tracked state is reset after the slot has run, so that it describes the emptied store.
    PySorvelStoreCleared(self);
    Py_RETURN_NONE;
}

static PyObject* Store_has(CPyStore* self, PyObject* pNameArg) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    PyObject* pName = PySorvelName(pNameArg, PYSORVEL_NAME_SELECT);
    if (pName == NULL) return NULL;
    int bFound = PySorvelStoreHas(self, pName);
    Py_DECREF(pName);
    // Below 0 an exception is already set, so it must not be turned into a bool: PyBool_FromLong
    // would make True of -1.
    return bFound < 0 ? NULL : PyBool_FromLong(bFound);
}

static PyObject* Store_count(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    Py_ssize_t nCount;
    if (PySorvelStoreCount(self, &nCount) < 0) return NULL;
    return PyLong_FromSsize_t(nCount);
}

static PyObject* Store_records(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    return PySorvelStoreRecords(self);
}

/* Both stores open, of one copy of the module (which alone makes them work together). */
static CPyStore* Partner(CPyStore* self, PyObject* pOther) {
    if (!PyObject_TypeCheck(pOther, &CPyStore_Type)) {
        PyErr_Format(PyExc_TypeError, "expected a sorvel.Store, not %.100s",
                     Py_TYPE(pOther)->tp_name);
        return NULL;
    }
    CPyStore* pStore = (CPyStore*)pOther;
    if (PySorvelStoreCheck(self) < 0 || PySorvelStoreCheck(pStore) < 0) return NULL;
    // Equal vtable pointers show that one mapped library made both stores. Two Module objects
    // loaded from the same file share a mapping and pass; a copy of the file under another path is
    // mapped apart, has a vtable of its own and is refused.
    if (self->m_pStore->lpVtbl != pStore->m_pStore->lpVtbl) {
        PyErr_SetString(PyExc_ValueError,
                        "the stores come from different copies of the module, between which "
                        "streams do not move");
        return NULL;
    }
    return pStore;
}

static PyObject* Store_merge_from(CPyStore* self, PyObject* pOther) {
    CPyStore* pSource = Partner(self, pOther);
    if (pSource == NULL) return NULL;
    // What is tracked of both stores is given up before the transfer, since neither sizes nor
    // selection can be relied on afterwards. The transfer itself keeps the GIL, so it needs no
    // busy mark. The same holds for copy_to and assign.
    PySorvelStoreUpset(self);
    PySorvelStoreUpset(pSource);
    self->m_pStore->lpVtbl->MergeFrom(self->m_pStore, pSource->m_pStore);
    Py_RETURN_NONE;
}

static PyObject* Store_copy_to(CPyStore* self, PyObject* pOther) {
    CPyStore* pDest = Partner(self, pOther);
    if (pDest == NULL) return NULL;
    PySorvelStoreUpset(self);
    PySorvelStoreUpset(pDest);
    // The direction is the reverse of merge_from: self is the source and the argument is the store
    // that receives.
    self->m_pStore->lpVtbl->CopyTo(self->m_pStore, pDest->m_pStore);
    Py_RETURN_NONE;
}

static PyObject* Store_assign(CPyStore* self, PyObject* pOther) {
    CPyStore* pSource = Partner(self, pOther);
    if (pSource == NULL) return NULL;
    PySorvelStoreUpset(self);
    PySorvelStoreUpset(pSource);
    self->m_pStore->lpVtbl->Assign(self->m_pStore, pSource->m_pStore);
    Py_RETURN_NONE;
}

/* Runs slot 9 on the archive with the GIL let go, then closes the archive. */
static int32_t SerializeAndClose(CPyStore* self, SorvelArchive* pArchive) {
    int32_t nCode;
    // The mark is set before the GIL is let go and cleared only once it is held again, so another
    // thread cannot see the store as free while the module works in it.
    self->m_bBusy = 1;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelArchiveSerialize(pArchive, self->m_pStore);
    // Closing is tried only after a good run, and its outcome then becomes the result; after a
    // failed run the first fault is the one reported. The archive is not freed here, because the
    // callers still read its bytes or its message.
    if (nCode == SORVEL_OK) nCode = SorvelArchiveClose(pArchive);
    Py_END_ALLOW_THREADS
    self->m_bBusy = 0;
    return nCode;
}

static PyObject* Store_to_bytes(CPyStore* self, PyObject* pUnused) {
    (void)pUnused;
    if (PySorvelStoreCheck(self) < 0) return NULL;
    SorvelArchive* pArchive;
    int32_t nCode = SorvelArchiveOpenMemory(&pArchive);
    // Unlike LoadFrom, this does not upset the store: writing the image out keeps the tracked
    // sizes and the selection.
    if (nCode == SORVEL_OK) nCode = SerializeAndClose(self, pArchive);
    PyObject* pResult = NULL;
    if (nCode == SORVEL_OK) {
        uint64_t nLength = 0;
        const uint8_t* pBytes = SorvelArchiveGetBytes(pArchive, &nLength);
        // The bytes are copied into a Python object, so the result outlives the archive. When
        // there are none to be had, the archive's own error is raised and pResult is null.
        pResult = pBytes != NULL
                      ? PyBytes_FromStringAndSize((const char*)pBytes, (Py_ssize_t)nLength)
                      : PySorvelRaiseArchive(SorvelArchiveGetError(pArchive),
                                             SorvelArchiveGetMessage(pArchive));
    } else {
        PySorvelRaiseArchive(nCode, SorvelArchiveGetMessage(pArchive));
    }
    // Freed last on every path, as both the bytes and the message are read from the archive above.
    SorvelArchiveFree(pArchive);
    return pResult;
}

/* Loads the archive into the store: the image merges into what the store holds. */
static PyObject* LoadFrom(CPyStore* self, SorvelArchive* pArchive, int32_t nCode) {
    // nCode is the outcome of opening the archive. If that failed, the store is not touched and
    // keeps its tracked state; otherwise that state is dropped before loading, so even a load that
    // fails midway leaves no old sizes in use.
    if (nCode == SORVEL_OK) {
        PySorvelStoreUpset(self);
        nCode = SerializeAndClose(self, pArchive);
    }
    PyObject* pResult = nCode == SORVEL_OK
                            ? Py_NewRef(Py_None)
                            : PySorvelRaiseArchive(nCode, SorvelArchiveGetMessage(pArchive));
    // The archive belongs to this function from the call on and is freed whether loading worked or
    // not, after its message was used.
    SorvelArchiveFree(pArchive);
    return pResult;
}

static PyObject* Store_load_bytes(CPyStore* self, PyObject* pData) {
    if (PySorvelStoreCheck(self) < 0) return NULL;
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes. While the view is held, a bytearray
    // refuses to be resized, so view.buf stays valid with the GIL let go.
    if (PyObject_GetBuffer(pData, &view, PyBUF_SIMPLE) < 0) return NULL;
    SorvelArchive* pArchive;
    int32_t nCode;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelArchiveOpenBytes(view.buf, (uint64_t)view.len, &pArchive);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    return LoadFrom(self, pArchive, nCode);
}

static PyObject* Store_get_modified(CPyStore* self, void* pClosure) {
    (void)pClosure;
    if (PySorvelStoreCheck(self) < 0) return NULL;
    return PyBool_FromLong(self->m_pStore->lpVtbl->IsModified(self->m_pStore));
}

static PyObject* Store_get_closed(CPyStore* self, void* pClosure) {
    (void)pClosure;
    // Asks nothing of the module and makes no check, so it answers for a closed or busy store too.
    return PyBool_FromLong(self->m_pStore == NULL);
}

static PyObject* Store_get_module(CPyStore* self, void* pClosure) {
    (void)pClosure;
    if (self->m_pModule == NULL) Py_RETURN_NONE;
    return Py_NewRef((PyObject*)self->m_pModule);
}

// METH_O functions get their one argument directly, without a tuple; METH_NOARGS functions are
// still called with a second argument, null, hence their pUnused.
static PyMethodDef s_storeMethods[] = {
    {"close", (PyCFunction)Store_close, METH_NOARGS,
     "Gives the store back to its factory (DestroyStore). Closing twice does nothing."},
    {"select", (PyCFunction)Store_select, METH_O,
     "select(name) -> Stream: makes the stream current with its cursor at 0 (SelectStream); "
     "KeyError when there is none. A name with a 0 byte selects as the text before it."},
    {"create", (PyCFunction)Store_create, METH_O,
     "create(name) -> Stream: makes the stream current, creating it when missing "
     "(CreateStream); ValueError for a name with a 0 byte."},
    {"remove", (PyCFunction)Store_remove, METH_O,
     "remove(name): destroys the stream (RemoveStream); KeyError when there is none."},
    {"clear", (PyCFunction)Store_clear, METH_NOARGS, "Destroys every stream (RemoveAllStreams)."},
    {"_has", (PyCFunction)Store_has, METH_O, "Whether the stream exists."},
    {"_count", (PyCFunction)Store_count, METH_NOARGS, "How many streams the store holds."},
    {"_records", (PyCFunction)Store_records, METH_NOARGS,
     "The image's records: (name, version, size, offset, data offset) each, in file order."},
    {"merge_from", (PyCFunction)Store_merge_from, METH_O,
     "merge_from(other): carries other's streams over under the version rule (MergeFrom)."},
    {"copy_to", (PyCFunction)Store_copy_to, METH_O,
     "copy_to(other): carries this store's streams into other under the version rule (CopyTo)."},
    {"assign", (PyCFunction)Store_assign, METH_O,
     "assign(other): this store's streams become a copy of other's (Assign)."},
    {"to_bytes", (PyCFunction)Store_to_bytes, METH_NOARGS,
     "The store's image (Serialize into memory); clears the modified flag."},
    {"_load_bytes", (PyCFunction)Store_load_bytes, METH_O,
     "Merges the image in the buffer into the store."},
    {NULL, NULL, 0, NULL},
};

// The setters are null, which makes the attributes read-only.
static PyGetSetDef s_storeGetSet[] = {
    {"modified", (getter)Store_get_modified, NULL,
     "Whether the content changed since the store was made, saved or loaded (IsModified).", NULL},
    {"closed", (getter)Store_get_closed, NULL, "Whether the store was given back.", NULL},
    {"module", (getter)Store_get_module, NULL,
     "The Module that made the store; None once it was given back.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

// There is no tp_init: Store_new does all the setting up. A subclass whose constructor takes more
// arguments must override __new__ as well, since Store_new accepts only module.
PyTypeObject CPyStore_Type = {
    // clang-format off
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "sorvel._sorvel.Store",
    // clang-format on
    .tp_basicsize = sizeof(CPyStore),
    .tp_dealloc = (destructor)Store_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Store(module): a new, empty store of the module's factory.",
    .tp_weaklistoffset = offsetof(CPyStore, m_pWeakrefs),
    .tp_methods = s_storeMethods,
    .tp_getset = s_storeGetSet,
    .tp_new = Store_new,
};
