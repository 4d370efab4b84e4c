// Loading and saving XML documents: UTF-8 text (read as a subset of XML
// whose white-space rules match the writer's, so that a tree written and read
// back is unchanged) or the compact binary form that begins with "BXML".
#pragma once

#include <cstdint>
#include <memory>

#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

// Reads a document from the file's current position. A tree held by `root`
// is destroyed first. True when a whole document was read and the file holds
// no error. On failure `root` keeps what was built before the failure (or
// null), and `line` (from 1) and `column` (from 1) say where reading stopped;
// both are set on success too.
bool LoadXml(std::unique_ptr<XmlTag>& root, i_file& file, uint32_t& line, uint32_t& column);
// The same for callers that hold the root through a plain owning pointer.
bool LoadXml(XmlTag*& root, i_file& file, uint32_t& line, uint32_t& column);

// SaveXml flags.
inline constexpr uint32_t kXmlIndent = 1;           // tabs and line breaks
inline constexpr uint32_t kXmlByteOrderMark = 2;    // EF BB BF first
inline constexpr uint32_t kXmlNoDeclaration = 4;    // no "<?xml ...?>" line
inline constexpr uint32_t kXmlBinary = 8;           // the "BXML" form

// Writes the tree from the file's current position, then flushes. A null
// root writes nothing. Elements under xml:space="preserve" are written
// without indentation, so that their white space reads back as it was. Write failures are kept on the file ("The disk is
// full." for a short write); nothing is returned.
void SaveXml(const XmlTag* root, o_file& file, uint32_t flags);
