// CImageBuilder: store images made byte by byte, independently of the code under test,
// and the damage that tests do to them.
//
// Record() appends a record in the shortest string form of its name and counts it;
// RecordWithMarker() writes a name field with a length form of the test's choice.
// Bytes() gives the image with the count of records written so far, unless SetCount()
// fixed another. Offsets of what was appended are kept, so that a test can cut or
// change the image at a field.
#ifndef SORVEL_TESTS_TOOLS_IMAGEBUILDER_H
#define SORVEL_TESTS_TOOLS_IMAGEBUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CImageBuilder {
public:
    // Where the fields of one appended record start.
    class CRecordPlace {
    public:
        size_t m_nName = 0;
        size_t m_nVersion = 0;
        size_t m_nSize = 0;
        size_t m_nBytes = 0;
        size_t m_nEnd = 0;
    };

    CImageBuilder& Record(const std::string& strName, int32_t nVersion,
                          const std::string& strBytes);
    // A name field with an explicit form: "short" (u8 length), "u16" (ff + u16) or
    // "u32" (ff ffff + u32), and the size field holding nSize.
    CImageBuilder& RecordWithForm(const std::string& strForm, const std::string& strName,
                                  int32_t nVersion, int32_t nSize, const std::string& strBytes);
    CImageBuilder& SetCount(int32_t nCount);
    CImageBuilder& AppendRaw(const std::string& strBytes);

    const CRecordPlace& Place(size_t nRecord) const { return m_places.at(nRecord); }
    std::string Bytes() const;

    static std::string Int32(int32_t n);

private:
    std::string m_strBody;               // everything after the count
    std::vector<CRecordPlace> m_places;  // offsets within the whole image
    std::optional<int32_t> m_nCount;     // a count fixed by the test
};

#endif  // SORVEL_TESTS_TOOLS_IMAGEBUILDER_H
