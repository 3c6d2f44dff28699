// CImageBuilder: store images made byte by byte, apart from the code under test, with a
// host's own data around them when a test wants it, and where each field lies and how
// a fault inside it is worded. doc/store-format.md describes the image.
//
// The count field comes where Count() is first called or, without it, right before the
// first record; it holds Count()'s value, or else the number of records added. A
// record's name is written in the shortest string form unless AddWithSize() is given
// another. Every field of the image is kept with where it begins and ends and the words
// of a fault inside it ("the size of stream 'ab'", as loading and every reader of the
// image say them), so that a test can cut or damage the image at any field and know what
// must be reported; Place() gives the offsets of one record's fields.
#ifndef SORVEL_TESTS_SUPPORT_IMAGEBUILDER_H
#define SORVEL_TESTS_SUPPORT_IMAGEBUILDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class CImageBuilder {
public:
    // The length forms of a name.
    enum class EForm { shortest, u8, u16, u32 };

    // One field of the image.
    class CField {
    public:
        size_t m_nStart = 0;
        size_t m_nEnd = 0;
        std::string m_strWords;  // what follows "the data ends inside "
        int m_nRecord = 0;       // the record the field belongs to, from 1; 0 for the count
    };
    // Where the fields of one record start, and where it ends.
    class CRecordPlace {
    public:
        size_t m_nName = 0;
        size_t m_nVersion = 0;
        size_t m_nSize = 0;
        size_t m_nBytes = 0;
        size_t m_nEnd = 0;
    };

    // Bytes of a host's own, outside the image.
    CImageBuilder& Host(const Bytes& bytes);
    // The count field, here if it is not there yet, holding nCount.
    CImageBuilder& Count(int32_t nCount);
    CImageBuilder& Add(const std::string& strName, int32_t nVersion, const Bytes& bytes);
    // The bytes given as the characters of a string.
    CImageBuilder& Add(const std::string& strName, int32_t nVersion, const std::string& strBytes);
    // A record of a test's own kind, with members strName, nVersion and bytes.
    template <typename TRecord>
    CImageBuilder& Add(const TRecord& record) {
        return Add(record.strName, record.nVersion, record.bytes);
    }
    // A record whose size field says nSize whatever bytes follow, with its name in eForm.
    CImageBuilder& AddWithSize(const std::string& strName, int32_t nVersion, int32_t nSize,
                               const Bytes& bytes, EForm eForm = EForm::shortest);
    // Bytes that are not a field: a tail of junk, a hand-made fault.
    CImageBuilder& Raw(const Bytes& bytes);

    // The image (and the host's data), and the same as a string for files.
    Bytes Data() const;
    std::string String() const;
    const std::vector<CField>& Fields() const noexcept { return m_fields; }
    // The field inside which data cut to nLength bytes ends, or null.
    const CField* FieldCutAt(size_t nLength) const;
    const CRecordPlace& Place(size_t nRecord) const { return m_places.at(nRecord); }

    // The string form's length marker, in the shortest form unless eForm says another.
    static Bytes Marker(uint32_t nLength, EForm eForm = EForm::shortest);
    // A little-endian 32-bit value, as bytes and as a string for images written by hand.
    static Bytes Int(int32_t n);
    static std::string Int32(int32_t n);

private:
    void PutInt(int32_t n, std::string strWords, int nRecord);
    void PlaceCount();

    Bytes m_data;                        // everything, the count field as a placeholder
    std::vector<CField> m_fields;        // in the order of the bytes
    std::vector<CRecordPlace> m_places;  // one per record
    std::optional<size_t> m_nCountAt;    // where the count field is
    std::optional<int32_t> m_nCount;     // the count that Count() gave
};

#endif  // SORVEL_TESTS_SUPPORT_IMAGEBUILDER_H
