/* The extension module sorvel._sorvel: its types, exceptions and constants. */
#include "python/ext/PySorvel.h"

/* The -1 size says the module keeps its state in C globals, such as the exception types of
   Errors.c and the static types below, so it does not support sub-interpreters. */
static struct PyModuleDef s_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "sorvel._sorvel",
    .m_doc =
        "The sorvel module's slots, the layer's archives and the host library's store "
        "files, for the sorvel package.",
    .m_size = -1,
};

PyMODINIT_FUNC PyInit__sorvel(void) {
    /* Static types must be readied before an instance is made or the module offers them; this
       fills in their inherited slots. */
    if (PyType_Ready(&CPyModule_Type) < 0 || PyType_Ready(&CPyStore_Type) < 0 ||
        PyType_Ready(&CPyStream_Type) < 0 || PyType_Ready(&CPyStoreFile_Type) < 0)
        return NULL;
    PyObject* pModule = PyModule_Create(&s_module);
    if (pModule == NULL) return NULL;
    /* The chain stops at the first failure, with that call's exception set. AddObjectRef takes a
       reference of its own, so the static types keep theirs. */
    if (PySorvelErrorsInit(pModule) < 0 ||
        PyModule_AddObjectRef(pModule, "Module", (PyObject*)&CPyModule_Type) < 0 ||
        PyModule_AddObjectRef(pModule, "Store", (PyObject*)&CPyStore_Type) < 0 ||
        PyModule_AddObjectRef(pModule, "Stream", (PyObject*)&CPyStream_Type) < 0 ||
        PyModule_AddObjectRef(pModule, "StoreFile", (PyObject*)&CPyStoreFile_Type) < 0 ||
        PyModule_AddIntConstant(pModule, "MAX_STREAM_SIZE", (long)SORVEL_MAX_STREAM_SIZE) < 0 ||
        PyModule_AddIntConstant(pModule, "READ", SORVEL_STORE_FILE_READ) < 0 ||
        PyModule_AddIntConstant(pModule, "CHANGE", SORVEL_STORE_FILE_CHANGE) < 0 ||
        PyModule_AddIntConstant(pModule, "CREATE", SORVEL_STORE_FILE_CREATE) < 0 ||
        PyModule_AddIntConstant(pModule, "SPLIT_LINKS", SORVEL_STORE_FILE_SPLIT_LINKS) < 0 ||
        PyModule_AddIntConstant(pModule, "DEFAULT_WAIT", SORVEL_STORE_FILE_DEFAULT_WAIT) < 0) {
        /* Releases the half-filled module; the null return passes the pending exception to the
           import. */
        Py_DECREF(pModule);
        return NULL;
    }
    return pModule;
}
