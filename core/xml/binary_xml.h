// The compact binary form of an XML tree ("BXML"). The readers are event
// sources feeding an xml_reader_interface; binary_reader builds the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"

// Receives the events of a binary document. Every event does nothing by
// default.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface();
  virtual void StartDocument();
  virtual void EndDocument();
  virtual void StartElement(const std::string& name);
  virtual void EndElement();
  virtual void Attribute(const std::string& name, const std::u16string& value);
  virtual void TextSegment(const std::u16string& text);
  // 8-bit text segments (version 2 only).
  virtual void ByteSegment(const std::string& text);
};

// Reads the rest of a file whose magic "BXML" has been consumed. True when
// the root element was read and the file holds no error.
bool LoadBinaryXml(xml_reader_interface& events, i_file& file);

// Builds the element tree into the caller's root.
class binary_reader : public xml_reader_interface {
 public:
  explicit binary_reader(std::unique_ptr<XmlTag>& root) : root_(root) {}
  void StartDocument() override;
  void EndDocument() override;
  void StartElement(const std::string& name) override;
  void EndElement() override;
  void Attribute(const std::string& name, const std::u16string& value) override;
  void TextSegment(const std::u16string& text) override;

 private:
  std::unique_ptr<XmlTag>& root_;
  std::vector<XmlTag*> tagStack;  // open elements, owned by the tree
};

// Writes "BXML", version 1 and the tree. True when the file holds no error
// afterwards. An element with more than 255 attributes cannot be stored in
// this form: nothing is written and the file records "The operation is not
// supported.".
bool SaveBinaryXml(const XmlTag* root, o_file& file);
