/*
 * Name comparisons shared by the name tables of the dictionary model.
 *
 * exact: whole name, case-sensitive; exactAnyCase: whole name, ASCII letters
 * compared without case; prefix / prefixAnyCase: the name begins with the
 * keyword (a longer name matches, a shorter one never).  A null name matches
 * nothing.
 */
#ifndef TESSARO_DIC_NAMEMATCH_H
#define TESSARO_DIC_NAMEMATCH_H

#include <cstring>

namespace dicname {

/* Version-control identification of this module (see NameMatch.cpp). */
const char* version();

inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool exact(const char* name, const char* keyword)
{
    return name && std::strcmp(name, keyword) == 0;
}

inline bool prefix(const char* name, const char* keyword)
{
    return name && std::strncmp(name, keyword, std::strlen(keyword)) == 0;
}

inline bool prefixAnyCase(const char* name, const char* keyword)
{
    if (!name)
        return false;
    for (; *keyword; ++keyword, ++name)
        if (*name == '\0' || lowerAscii(*name) != lowerAscii(*keyword))
            return false;
    return true;
}

inline bool exactAnyCase(const char* name, const char* keyword)
{
    return prefixAnyCase(name, keyword) && name[std::strlen(keyword)] == '\0';
}

/* One row of a name table. */
struct Row {
    int value;
    const char* text;
};

/* Data type names of CiA 301.  The object's table has every row; the entry's
 * table ends before the complex types (value 32 on). */
inline constexpr Row dataTypeRows[]
    = {{1, "Boolean"},      {2, "Integer8"},     {3, "Integer16"},        {4, "Integer32"},      {5, "Unsigned8"},
       {6, "Unsigned16"},   {7, "Unsigned32"},   {8, "Real32"},           {9, "Visible String"}, {10, "Octet String"},
       {11, "Date"},        {12, "Time Of Day"}, {13, "Time Difference"}, {15, "Domain"},        {16, "Integer24"},
       {17, "Real64"},      {18, "Integer40"},   {19, "Integer48"},       {20, "Integer56"},     {21, "Integer64"},
       {22, "Unsigned24"},  {24, "Unsigned40"},  {25, "Unsigned48"},      {26, "Unsigned56"},    {27, "Unsigned64"},
       {32, "PDO CommPar"}, {33, "PDO Mapping"}, {34, "SDO Parameter"},   {35, "Identity"}};
inline constexpr int dataTypeRowsAll = sizeof(dataTypeRows) / sizeof(dataTypeRows[0]);
inline constexpr int dataTypeRowsSimple = dataTypeRowsAll - 4;
inline constexpr const char* userDefinedType = "User-defined Type";

/* State names shared by the document, the object and the entry. */
inline constexpr Row stateRows[] = {{0, "Public"}, {1, "Protected"}, {2, "Private"}};
inline constexpr const char* invalidState = "Invalid";

inline const char* textOf(const Row* rows, int n, int value, const char* fallback)
{
    for (int i = 0; i < n; ++i)
        if (rows[i].value == value)
            return rows[i].text;
    return fallback;
}

inline int valueOfAnyCase(const Row* rows, int n, const char* name, int fallback)
{
    for (int i = 0; i < n; ++i)
        if (exactAnyCase(name, rows[i].text))
            return rows[i].value;
    return fallback;
}

}  // namespace dicname

#endif
