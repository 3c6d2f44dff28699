// CLoadedLibrary: a shared library loaded by its path, the one part of loading the
// module that differs between systems (dlopen on POSIX, LoadLibraryW on Windows).
//
// Construction checks that the path names a file and loads it, with every symbol
// resolved at once and none of its symbols made global; failures raise CHostError in
// the words the module loader shows ("cannot load the module 'PATH': ..."). The object
// owns the library and unloads it when destroyed.
#ifndef SORVEL_HOST_LOADEDLIBRARY_H
#define SORVEL_HOST_LOADEDLIBRARY_H

#include <string>

class CLoadedLibrary {
public:
    // Where the module lies relative to the folder of the running program when
    // installed: PREFIX/bin/sorvel and PREFIX/lib/sorvel/sorvel.so; on Windows every
    // DLL lies beside the program, in PREFIX/bin.
#ifdef _WIN32
    static constexpr const char* kBesideProgram = "sorvel.dll";
#else
    static constexpr const char* kBesideProgram = "../lib/sorvel/sorvel.so";
#endif
    // The folder of the running program, ending in its separator. Raises CHostError.
    static std::string ProgramFolder();

    // Loads the library at strPath. strHowToName ends the words of a missing file.
    CLoadedLibrary(const std::string& strPath, const std::string& strHowToName);
    ~CLoadedLibrary();
    CLoadedLibrary(const CLoadedLibrary&) = delete;
    CLoadedLibrary& operator=(const CLoadedLibrary&) = delete;

    // The address of the exported symbol pszName, or null.
    void* Find(const char* pszName) const noexcept;

private:
    void* m_hLibrary;  // dlopen's handle or the HMODULE, owned
};

#endif  // SORVEL_HOST_LOADEDLIBRARY_H
