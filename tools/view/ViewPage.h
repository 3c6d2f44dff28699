// CViewPage: the files of the viewer's page (tools/view/page/), compiled into the program
// at build time (EmbedPage.cmake), so that the server reads no file of the page at run
// time and fetches nothing from elsewhere.
//
// Each file is served at "/NAME" with the media type of its extension. The table lives in
// a generated source; it ends with a row whose name is null.
#ifndef SORVEL_TOOLS_VIEW_VIEWPAGE_H
#define SORVEL_TOOLS_VIEW_VIEWPAGE_H

#include <cstddef>
#include <string>

class CViewPage {
public:
    // One file of the page, static for the program's life.
    class CFile {
    public:
        const char* m_pszName;  // "index.html"
        const char* m_pszType;  // its media type, "text/html; charset=utf-8"
        const unsigned char* m_pbData;
        size_t m_nSize;
    };

    CViewPage() = delete;

    // The file named strName ("app.js"), or null.
    static const CFile* Find(const std::string& strName) noexcept {
        for (const CFile* pFile = GetFiles(); pFile->m_pszName != nullptr; ++pFile) {
            if (strName == pFile->m_pszName) return pFile;
        }
        return nullptr;
    }

private:
    // The generated table.
    static const CFile* GetFiles() noexcept;
};

#endif  // SORVEL_TOOLS_VIEW_VIEWPAGE_H
