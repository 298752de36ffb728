// Helpers of the dictionary tests: a private temporary folder per test that
// is removed afterwards, files written into it byte for byte, and the field
// data sheets with the counts established by reading them.
#ifndef TESSARO_TESTS_DIC_TEST_UTIL_H
#define TESSARO_TESTS_DIC_TEST_UTIL_H

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace dictest {

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = "/tmp/tessaro-dic-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { QDir(QString::fromStdString(path_)).removeRecursively(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes the bytes to a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = path_ + "/" + name;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot write " + file);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return file;
    }

private:
    std::string path_;
};

// The data sheets from the field: load result, the line number of the syntax
// error (0 when none), and the number of objects and entries, counted by
// reading each file (list entries, object sections not named in a list, one
// entry per simple object, one per sub-index section).
struct FieldSheet {
    const char* file;
    int result;
    int errorLine;
    int objects;
    int entries;
};

inline const FieldSheet kFieldSheets[] = {
    {"canopendemo-device.eds", 1, 0, 47, 282}, {"canopennode-ds301-profile.eds", 1, 0, 33, 170},
    {"gocanopen-base.eds", 1, 0, 60, 204},     {"pycanopen-datatypes.eds", 1, 0, 24, 28},
    {"pycanopen-e35.eds", 0, 7251, 212, 811},  // '#' comment lines are refused
    {"pycanopen-sample.eds", 1, 0, 40, 95},    {"rosc-cia402-slave.eds", 1, 0, 70, 154},
    {"rosc-isd860.eds", 1, 0, 81, 135},        {"rosc-prl120.eds", 1, 0, 73, 169},
    {"rosc-schunk.eds", 1, 0, 60, 109},        {"rosc-technosoft.eds", 1, 0, 175, 313},
};

inline std::string edsPath(const char* file)
{
    return std::string(TESSARO_EDS_DIR) + "/" + file;
}

}  // namespace dictest

#endif
