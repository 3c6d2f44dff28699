// CExtensionModule: the module's record of its own attachment to a process.
//
// Attach fills it when the loader maps the module, Detach clears it when the loader
// unmaps it; between the two the record names the file the module was loaded from and
// the address it was mapped at. The record is a literal
// type that is constant-initialised and trivially destructible: it needs no static
// constructor or destructor of its own, so it is valid in every step of load and
// unload, whatever order the loader runs them in.
#ifndef SORVEL_MODULE_EXTENSIONMODULE_H
#define SORVEL_MODULE_EXTENSIONMODULE_H

class CExtensionModule {
public:
    constexpr CExtensionModule() noexcept = default;

    // Records the loaded object that contains pAddress: its path and base address as
    // the loader knows them (null when the loader cannot tell).
    // REQUIRES: not attached; pAddress lies inside this module.
    void Attach(const void* pAddress) noexcept;
    // Forgets the record.
    void Detach() noexcept {
        m_pszPath = nullptr;
        m_pBase = nullptr;
    }

    // The module's path (UTF-8), valid while the module is loaded.
    const char* GetPath() const noexcept { return m_pszPath; }
    const void* GetBase() const noexcept { return m_pBase; }

private:
    // Not owned: the loader's (Linux) or the module's one static copy (Windows).
    const char* m_pszPath = nullptr;
    const void* m_pBase = nullptr;  // where the loader mapped the module
};

#endif  // SORVEL_MODULE_EXTENSIONMODULE_H
