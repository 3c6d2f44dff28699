/* _sorvel.StoreFile: a store file open under its lock, through the host library's
 * storefile_c.h, the one way every host of sorvel opens, locks, loads and saves a store
 * file. The package's load and save each hold one for their one step; sorvel.open()
 * holds one from the load to the save.
 *
 * Opening, loading and saving may wait (for the lock, for the disk), so each lets the
 * GIL go; the handle and the store it works with are marked busy meanwhile, and every
 * other call on either raises instead of running at the same time. */
#include <stddef.h>

#include "python/ext/Cursor.h"

/* wait=: whole seconds, from 0 to what the host library takes. */
static int WaitConverter(PyObject* pArg, void* pOut) {
    if (!PyLong_Check(pArg)) {
        PyErr_Format(PyExc_TypeError, "wait is a whole number of seconds, not %.100s",
                     Py_TYPE(pArg)->tp_name);
        return 0;
    }
    int bOverflow = 0;
    long long nWait = PyLong_AsLongLongAndOverflow(pArg, &bOverflow);
    if (nWait == -1 && PyErr_Occurred()) return 0;
    if (bOverflow != 0 || nWait < 0 || nWait > (long long)UINT32_MAX) {
        PyErr_Format(PyExc_ValueError, "wait is from 0 to %lu seconds, not %R",
                     (unsigned long)UINT32_MAX, pArg);
        return 0;
    }
    *(uint32_t*)pOut = (uint32_t)nWait;
    return 1;
}

static PyObject* StoreFile_new(PyTypeObject* pType, PyObject* pArgs, PyObject* pKwargs) {
    static char* apszKeywords[] = {"path", "mode", "wait", NULL};
    PyObject* pPathArg;
    int nMode;
    uint32_t nWait = SORVEL_STORE_FILE_DEFAULT_WAIT;
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKwargs, "Oi|O&:StoreFile", apszKeywords, &pPathArg,
                                     &nMode, WaitConverter, &nWait))
        return NULL;
    PyObject* pPath = PyOS_FSPath(pPathArg);
    if (pPath == NULL) return NULL;
    PyObject* pEncoded = NULL;
    if (!PyUnicode_FSConverter(pPath, &pEncoded)) {
        Py_DECREF(pPath);
        return NULL;
    }
    CPyStoreFile* self = (CPyStoreFile*)pType->tp_alloc(pType, 0);
    if (self == NULL) {
        Py_DECREF(pPath);
        Py_DECREF(pEncoded);
        return NULL;
    }
    self->m_pPath = pPath;

    SorvelStoreFile* pFile = NULL;
    int32_t nCode;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelStoreFileOpen(PyBytes_AS_STRING(pEncoded), nMode, nWait, &pFile);
    Py_END_ALLOW_THREADS
    Py_DECREF(pEncoded);
    if (nCode != SORVEL_OK) {
        PySorvelRaiseStoreFile(pFile, nCode, self->m_pPath, PYSORVEL_STEP_OPEN);
        SorvelStoreFileClose(pFile);
        Py_DECREF(self);
        return NULL;
    }
    self->m_pFile = pFile;
    return (PyObject*)self;
}

/* 0, or -1 with an exception raised when the handle was closed or is busy. */
static int CheckFile(CPyStoreFile* self) {
    if (self->m_pFile == NULL) {
        PyErr_SetString(PyExc_ValueError, "the store file was closed");
        return -1;
    }
    if (self->m_bBusy) {
        PyErr_SetString(PySorvel_Error, "the store file is in use by another thread");
        return -1;
    }
    return 0;
}

/* The store to load or save, open and not busy; null with an exception raised. */
static CPyStore* StoreOf(CPyStoreFile* self, PyObject* pStoreArg) {
    if (!PyObject_TypeCheck(pStoreArg, &CPyStore_Type)) {
        PyErr_Format(PyExc_TypeError, "expected a sorvel.Store, not %.100s",
                     Py_TYPE(pStoreArg)->tp_name);
        return NULL;
    }
    CPyStore* pStore = (CPyStore*)pStoreArg;
    if (CheckFile(self) < 0 || PySorvelStoreCheck(pStore) < 0) return NULL;
    return pStore;
}

static PyObject* StoreFile_load(CPyStoreFile* self, PyObject* pStoreArg) {
    CPyStore* pStore = StoreOf(self, pStoreArg);
    if (pStore == NULL) return NULL;
    if (!SorvelStoreFileExists(self->m_pFile)) {
        return PyErr_Format(PySorvel_Error, "%R: there is no file to load yet", self->m_pPath);
    }
    PySorvelStoreUpset(pStore);
    int32_t nCode;
    self->m_bBusy = pStore->m_bBusy = 1;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelStoreFileLoad(self->m_pFile, pStore->m_pStore);
    Py_END_ALLOW_THREADS
    self->m_bBusy = pStore->m_bBusy = 0;
    if (nCode != SORVEL_OK)
        return PySorvelRaiseStoreFile(self->m_pFile, nCode, self->m_pPath, PYSORVEL_STEP_LOAD);
    Py_RETURN_NONE;
}

static PyObject* StoreFile_save(CPyStoreFile* self, PyObject* pStoreArg) {
    CPyStore* pStore = StoreOf(self, pStoreArg);
    if (pStore == NULL) return NULL;
    EPySorvelStep eStep =
        SorvelStoreFileExists(self->m_pFile) ? PYSORVEL_STEP_SAVE_OVER : PYSORVEL_STEP_SAVE_NEW;
    int32_t nCode;
    self->m_bBusy = pStore->m_bBusy = 1;
    Py_BEGIN_ALLOW_THREADS
    nCode = SorvelStoreFileSave(self->m_pFile, pStore->m_pStore);
    Py_END_ALLOW_THREADS
    self->m_bBusy = pStore->m_bBusy = 0;
    if (nCode != SORVEL_OK)
        return PySorvelRaiseStoreFile(self->m_pFile, nCode, self->m_pPath, eStep);
    Py_RETURN_NONE;
}

static PyObject* StoreFile_close(CPyStoreFile* self, PyObject* pUnused) {
    (void)pUnused;
    if (self->m_bBusy) return CheckFile(self), NULL;
    SorvelStoreFileClose(self->m_pFile);
    self->m_pFile = NULL;
    Py_RETURN_NONE;
}

static void StoreFile_dealloc(CPyStoreFile* self) {
    /* A busy handle holds a reference through the call that uses it: none is here. */
    SorvelStoreFileClose(self->m_pFile);
    self->m_pFile = NULL;
    Py_CLEAR(self->m_pPath);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyObject* StoreFile_get_path(CPyStoreFile* self, void* pClosure) {
    (void)pClosure;
    return Py_NewRef(self->m_pPath != NULL ? self->m_pPath : Py_None);
}

static PyObject* StoreFile_get_exists(CPyStoreFile* self, void* pClosure) {
    (void)pClosure;
    if (CheckFile(self) < 0) return NULL;
    return PyBool_FromLong(SorvelStoreFileExists(self->m_pFile));
}

static PyObject* StoreFile_get_closed(CPyStoreFile* self, void* pClosure) {
    (void)pClosure;
    return PyBool_FromLong(self->m_pFile == NULL);
}

static PyObject* StoreFile_repr(CPyStoreFile* self) {
    return PyUnicode_FromFormat("<sorvel._sorvel.StoreFile %R%s>", self->m_pPath,
                                self->m_pFile == NULL ? " (closed)" : "");
}

static PyMethodDef s_storeFileMethods[] = {
    {"load", (PyCFunction)StoreFile_load, METH_O,
     "load(store): merges the locked file into the store (SorvelStoreFileLoad)."},
    {"save", (PyCFunction)StoreFile_save, METH_O,
     "save(store): saves the store over the file, atomically, keeping the new file locked "
     "(SorvelStoreFileSave)."},
    {"close", (PyCFunction)StoreFile_close, METH_NOARGS,
     "Gives the lock back. Closing twice does nothing."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef s_storeFileGetSet[] = {
    {"path", (getter)StoreFile_get_path, NULL, "The path as it was given (str or bytes).", NULL},
    {"exists", (getter)StoreFile_get_exists, NULL,
     "Whether there is a file: false when a mode that may make it found none yet.", NULL},
    {"closed", (getter)StoreFile_get_closed, NULL, "Whether the lock was given back.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyTypeObject CPyStoreFile_Type = {
    // clang-format off
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "sorvel._sorvel.StoreFile",
    // clang-format on
    .tp_basicsize = sizeof(CPyStoreFile),
    .tp_dealloc = (destructor)StoreFile_dealloc,
    .tp_repr = (reprfunc)StoreFile_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "StoreFile(path, mode, wait=10): the store file at path, open and locked as "
        "mode (READ, CHANGE or CREATE, with SPLIT_LINKS) says, waiting up to wait "
        "seconds for its lock.",
    .tp_methods = s_storeFileMethods,
    .tp_getset = s_storeFileGetSet,
    .tp_new = StoreFile_new,
};
