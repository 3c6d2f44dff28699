/* _sorvel.Module: the sorvel module loaded into the interpreter, with its factory.
 *
 * Loading follows the program's loader (host/ModuleLoader.cpp): the file must exist
 * and be a regular file; dlopen with RTLD_NOW | RTLD_LOCAL; LoadApp is looked up and
 * called with this object's application object, whose registry keeps what the module
 * registers; the object registered under OVID_SORVELFAC must answer its own identifier
 * with itself. Nothing of a wrong module is called beyond LoadApp.
 *
 * The module is unloaded when this object goes, which happens only after every store
 * made through it is gone (each holds a reference). Loading the same file twice gives
 * two objects over one mapping and one factory, as dlopen counts its loads. */
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include "python/ext/PySorvel.h"

static OVUnknownC* AppQueryInterface(OVUnknownC* pThis, int32_t nId) {
    CPyHostApp* pApp = (CPyHostApp*)pThis;
    return nId == OVID_REGISTRY ? (OVUnknownC*)&pApp->m_pOwner->m_registry.m_base : NULL;
}

static int32_t AppAddRef(OVUnknownC* pThis) {
    (void)pThis;
    return 1;
}

static const OVUnknownCVtbl s_appVtbl = {AppQueryInterface, AppAddRef};

static OVUnknownC* RegistryQueryInterface(OVRegistryC* pThis, int32_t nId) {
    return nId == OVID_REGISTRY ? (OVUnknownC*)pThis : NULL;
}

static int32_t RegistryAddRef(OVRegistryC* pThis) {
    (void)pThis;
    return 1;
}

static int32_t RegistryRegister(OVRegistryC* pThis, int32_t nId, OVUnknownC* pObject) {
    CPyHostRegistry* pRegistry = (CPyHostRegistry*)pThis;
    ++pRegistry->m_nRegistrations;
    if (nId == OVID_SORVELFAC) pRegistry->m_pFactory = pObject;
    return 1;
}

static const OVRegistryCVtbl s_registryVtbl = {RegistryQueryInterface, RegistryAddRef,
                                               RegistryRegister};

static int Module_init(CPyModule* self, PyObject* pArgs, PyObject* pKwargs) {
    static char* apszKeywords[] = {"path", NULL};
    PyObject* pPathArg = NULL;
    if (self->m_hModule != NULL) {
        PyErr_SetString(PySorvel_Error, "the module is loaded already");
        return -1;
    }
    if (!PyArg_ParseTupleAndKeywords(pArgs, pKwargs, "O&:Module", apszKeywords, PyUnicode_FSDecoder,
                                     &pPathArg))
        return -1;
    PyObject* pEncoded = PyUnicode_EncodeFSDefault(pPathArg);
    if (pEncoded == NULL) {
        Py_DECREF(pPathArg);
        return -1;
    }
    const char* pszPath = PyBytes_AS_STRING(pEncoded);
    Py_XSETREF(self->m_pPath, pPathArg);

    struct stat st;
    if (stat(pszPath, &st) != 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, self->m_pPath);
        Py_DECREF(pEncoded);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        PyErr_Format(PySorvel_Error, "cannot load the module '%U': it is not a file",
                     self->m_pPath);
        Py_DECREF(pEncoded);
        return -1;
    }
    /* A path without a slash would make dlopen search the library path. */
    PyObject* pOpen =
        strchr(pszPath, '/') != NULL ? Py_NewRef(pEncoded) : PyBytes_FromFormat("./%s", pszPath);
    Py_DECREF(pEncoded);
    if (pOpen == NULL) return -1;

    void* hModule;
    Py_BEGIN_ALLOW_THREADS
    hModule = dlopen(PyBytes_AS_STRING(pOpen), RTLD_NOW | RTLD_LOCAL);
    Py_END_ALLOW_THREADS
    Py_DECREF(pOpen);
    if (hModule == NULL) {
        const char* pszError = dlerror();
        PyErr_Format(PySorvel_Error, "cannot load the module '%U': %s", self->m_pPath,
                     pszError != NULL ? pszError : "dlopen failed");
        return -1;
    }
    dlerror();
    void* pSymbol = dlsym(hModule, SORVEL_LOADAPP_SYMBOL);
    if (pSymbol == NULL) {
        dlclose(hModule);
        PyErr_Format(PySorvel_Error, "'%U' is not a sorvel module: it has no %s", self->m_pPath,
                     SORVEL_LOADAPP_SYMBOL);
        return -1;
    }
    SorvelLoadAppFuncC pfnLoadApp;
    /* POSIX lets an object pointer from dlsym hold a function's address. */
    memcpy(&pfnLoadApp, &pSymbol, sizeof pfnLoadApp);

    self->m_app.m_base.lpVtbl = &s_appVtbl;
    self->m_app.m_pOwner = self;
    self->m_registry.m_base.lpVtbl = &s_registryVtbl;
    self->m_registry.m_pFactory = NULL;
    self->m_registry.m_nRegistrations = 0;
    int32_t nResult = pfnLoadApp(&self->m_app.m_base);
    OVUnknownC* pObject = self->m_registry.m_pFactory;
    /* A factory answers its own identifier with itself; anything else is not ours. */
    if (nResult != 1 || pObject == NULL ||
        pObject->lpVtbl->QueryInterface(pObject, OVID_SORVELFAC) != pObject) {
        dlclose(hModule);
        PyErr_Format(PySorvel_Error,
                     "'%U' is not a sorvel module: its %s registered no store factory",
                     self->m_pPath, SORVEL_LOADAPP_SYMBOL);
        return -1;
    }
    self->m_pFactory = (OVSorvelFacC*)pObject;
    self->m_hModule = hModule;
    return 0;
}

static void Module_dealloc(CPyModule* self) {
    if (self->m_pWeakrefs != NULL) PyObject_ClearWeakRefs((PyObject*)self);
    /* Every store holds a reference to its module: none is left here. */
    if (self->m_hModule != NULL) dlclose(self->m_hModule);
    self->m_hModule = NULL;
    self->m_pFactory = NULL;
    Py_CLEAR(self->m_pPath);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyObject* Module_repr(CPyModule* self) {
    if (self->m_pPath == NULL) return PyUnicode_FromString("<sorvel.Module (not loaded)>");
    return PyUnicode_FromFormat("<sorvel.Module %R, %zd live stores>", self->m_pPath,
                                self->m_nLiveStores);
}

static PyObject* Module_get_path(CPyModule* self, void* pClosure) {
    (void)pClosure;
    if (self->m_pPath == NULL) Py_RETURN_NONE;
    return Py_NewRef(self->m_pPath);
}

static PyObject* Module_get_live_stores(CPyModule* self, void* pClosure) {
    (void)pClosure;
    return PyLong_FromSsize_t(self->m_nLiveStores);
}

static PyObject* Module_get_stores_made(CPyModule* self, void* pClosure) {
    (void)pClosure;
    return PyLong_FromUnsignedLongLong(self->m_nMade);
}

static PyGetSetDef s_moduleGetSet[] = {
    {"path", (getter)Module_get_path, NULL, "The path the module was loaded from.", NULL},
    {"live_stores", (getter)Module_get_live_stores, NULL,
     "Stores made through this object and not given back yet.", NULL},
    {"stores_made", (getter)Module_get_stores_made, NULL, "Stores made through this object in all.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyTypeObject CPyModule_Type = {
    // clang-format off
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "sorvel._sorvel.Module",
    // clang-format on
    .tp_basicsize = sizeof(CPyModule),
    .tp_dealloc = (destructor)Module_dealloc,
    .tp_repr = (reprfunc)Module_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Module(path): the sorvel module at path, loaded, with its store factory.",
    .tp_weaklistoffset = offsetof(CPyModule, m_pWeakrefs),
    .tp_getset = s_moduleGetSet,
    .tp_init = (initproc)Module_init,
    .tp_new = PyType_GenericNew,
};
