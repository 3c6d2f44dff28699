/* The extension module sorvel._sorvel: its types, exceptions and constants. */
#include "python/ext/PySorvel.h"

extern PyMethodDef PySorvelStreamTypeMethod;

static PyMethodDef s_methods[2];

static struct PyModuleDef s_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "sorvel._sorvel",
    .m_doc = "The sorvel module's slots and the layer's archives, for the sorvel package.",
    .m_size = -1,
    .m_methods = s_methods,
};

PyMODINIT_FUNC PyInit__sorvel(void) {
    s_methods[0] = PySorvelStreamTypeMethod;
    if (PyType_Ready(&CPyModule_Type) < 0 || PyType_Ready(&CPyStore_Type) < 0 ||
        PyType_Ready(&CPyStream_Type) < 0)
        return NULL;
    PyObject* pModule = PyModule_Create(&s_module);
    if (pModule == NULL) return NULL;
    if (PySorvelErrorsInit(pModule) < 0 ||
        PyModule_AddObjectRef(pModule, "Module", (PyObject*)&CPyModule_Type) < 0 ||
        PyModule_AddObjectRef(pModule, "Store", (PyObject*)&CPyStore_Type) < 0 ||
        PyModule_AddObjectRef(pModule, "Stream", (PyObject*)&CPyStream_Type) < 0 ||
        PyModule_AddIntConstant(pModule, "MAX_STREAM_SIZE", (long)PYSORVEL_MAX_STREAM) < 0) {
        Py_DECREF(pModule);
        return NULL;
    }
    return pModule;
}
