// A Qt image reader over bytes in memory, its format told by the content
// rather than a name: the one way the import sniffs, sizes and decodes a
// texture's bytes.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

class ContentImageReader {
  public:
    explicit ContentImageReader(const QByteArray& bytes) : bytes_(bytes), buffer_(&bytes_) {
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setDecideFormatFromContent(true);
    }
    ContentImageReader(const ContentImageReader&) = delete;
    ContentImageReader& operator=(const ContentImageReader&) = delete;

    QImageReader& reader() { return reader_; }

  private:
    QByteArray bytes_; // shares the caller's bytes (Qt copies on write)
    QBuffer buffer_;
    QImageReader reader_;
};
