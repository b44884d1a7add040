// LoadTexture on real files through Qt's image readers: formats, sizes, and files it must
// refuse (missing, not an image, truncated, too large).
#include "platform/retained/retained.h"
#include "platform/retained/testing.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt = retained::testing;

namespace {

class TextureLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_EQ(Direct3DRMCreate(&rm_), 0);
    }
    void TearDown() override { rm_->Release(); }

    std::string path(const char* name) { return dir_.filePath(name).toStdString(); }
    std::string writeImage(const char* name, int w, int h, const char* format) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qRgb((x * 40) & 255, (y * 70) & 255, 0x33));
        const std::string p = path(name);
        EXPECT_TRUE(image.save(QString::fromStdString(p), format));
        return p;
    }
    std::string writeBytes(const char* name, const QByteArray& bytes) {
        const std::string p = path(name);
        QFile f(QString::fromStdString(p));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }

    QTemporaryDir dir_;
    IDirect3DRM* rm_ = nullptr;
};

TEST_F(TextureLoader, ReadsCommonFormatsWithTheirPixels) {
    struct Case {
        const char* name;
        const char* format;
        bool exact; // lossless formats keep every pixel
    };
    for (const Case& c : {Case{"t.bmp", "BMP", true}, Case{"t.png", "PNG", true},
                          Case{"t.ppm", "PPM", true}, Case{"t.jpg", "JPEG", false}}) {
        const std::string p = writeImage(c.name, 5, 3, c.format);
        IDirect3DRMTexture* t = nullptr;
        ASSERT_EQ(rm_->LoadTexture(p.c_str(), &t), 0) << c.name;
        const rt::TextureInfo info = rt::textureInfo(t);
        EXPECT_EQ(info.width, 5);
        EXPECT_EQ(info.height, 3);
        EXPECT_EQ(info.fileName, p);
        ASSERT_EQ(info.pixels.size(), 15u);
        if (c.exact) {
            // Row 0 is the image's top row; 0x00RRGGBB.
            EXPECT_EQ(info.pixels[0], 0x00000033u) << c.name;
            EXPECT_EQ(info.pixels[2 * 5 + 4], 0x00A08C33u) << c.name;
        }
        t->Release();
    }
}

TEST_F(TextureLoader, OneByOneAndContentDecidesTheFormat) {
    IDirect3DRMTexture* t = nullptr;
    const std::string tiny = writeImage("tiny.bmp", 1, 1, "BMP");
    ASSERT_EQ(rm_->LoadTexture(tiny.c_str(), &t), 0);
    EXPECT_EQ(rt::textureInfo(t).width, 1);
    t->Release();
    // A PNG under a .bmp name is read as what it is.
    const std::string misnamed = writeImage("really-a-png.bmp", 3, 2, "PNG");
    ASSERT_EQ(rm_->LoadTexture(misnamed.c_str(), &t), 0);
    EXPECT_EQ(rt::textureInfo(t).height, 2);
    t->Release();
}

TEST_F(TextureLoader, RefusesWhatIsNotAUsableImage) {
    QByteArray truncatedPng;
    {
        const std::string good = writeImage("good.png", 64, 64, "PNG");
        QFile f(QString::fromStdString(good));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        truncatedPng = f.readAll().left(40);
    }
    // A BMP header announcing 20000 x 20000 pixels in a file of a few dozen bytes.
    QByteArray hugeBmp("BM");
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            hugeBmp.append(static_cast<char>((v >> (8 * i)) & 255));
    };
    auto le16 = [&](std::uint16_t v) {
        hugeBmp.append(static_cast<char>(v & 255));
        hugeBmp.append(static_cast<char>(v >> 8));
    };
    le32(54 + 16);
    le32(0);
    le32(54);
    le32(40);
    le32(20000);
    le32(20000);
    le16(1);
    le16(24);
    le32(0);
    le32(0);
    le32(0);
    le32(0);
    le32(0);
    le32(0);
    hugeBmp.append(QByteArray(16, '\0'));

    const std::string missing = path("missing.bmp");
    const std::string text = writeBytes("text.bmp", "this is not an image\n");
    const std::string empty = writeBytes("empty.png", QByteArray());
    const std::string truncated = writeBytes("truncated.png", truncatedPng);
    const std::string huge = writeBytes("huge.bmp", hugeBmp);
    const std::string wide = writeImage("wide.png", 16385, 1, "PNG");
    const std::string directory = dir_.path().toStdString();
    // A named pipe nobody writes to and an endless device: refused at once, never read.
    const std::string fifo = path("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = "/dev/zero";
    for (const std::string& p :
         {missing, text, empty, truncated, huge, wide, directory, fifo, zero}) {
        IDirect3DRMTexture* t = nullptr;
        EXPECT_LT(rm_->LoadTexture(p.c_str(), &t), 0) << p;
        EXPECT_EQ(t, nullptr);
    }
    // 16384 on a side is still allowed.
    const std::string limit = writeImage("limit.png", 16384, 1, "PNG");
    IDirect3DRMTexture* t = nullptr;
    EXPECT_EQ(rm_->LoadTexture(limit.c_str(), &t), 0);
    if (t)
        t->Release();
}

// Pictures in formats that only Qt's plugins read (installed for the model
// import) are refused like any unreadable file: a scene folder reaches Qt's
// own decoders only.
TEST_F(TextureLoader, FormatsOfQtsPluginsAreNotRead) {
    for (const char* format : {"TIFF", "WEBP"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("plugin.") + format;
        const std::string file = writeImage(name.c_str(), 8, 8, format); // fails without the plugin
        IDirect3DRMTexture* t = nullptr;
        EXPECT_LT(rm_->LoadTexture(file.c_str(), &t), 0);
        EXPECT_EQ(t, nullptr);
    }
}

// Within one root the same name is one texture, decoded once; another root decodes afresh.
TEST_F(TextureLoader, SameNameGivesTheSameTextureWithinARoot) {
    const std::string a = writeImage("a.bmp", 3, 2, "BMP");
    const std::string b = writeImage("b.bmp", 3, 2, "BMP");
    IDirect3DRMTexture *first = nullptr, *again = nullptr, *other = nullptr;
    ASSERT_EQ(rm_->LoadTexture(a.c_str(), &first), 0);
    // The file changes on disk: the root keeps the picture it decoded for that name.
    writeImage("a.bmp", 7, 7, "BMP");
    ASSERT_EQ(rm_->LoadTexture(a.c_str(), &again), 0);
    ASSERT_EQ(rm_->LoadTexture(b.c_str(), &other), 0);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(rt::referenceCount(first), 2u);
    EXPECT_EQ(rt::textureInfo(again).width, 3);

    IDirect3DRM* second = nullptr;
    ASSERT_EQ(Direct3DRMCreate(&second), 0);
    IDirect3DRMTexture* fresh = nullptr;
    ASSERT_EQ(second->LoadTexture(a.c_str(), &fresh), 0);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(rt::textureInfo(fresh).width, 7);
    fresh->Release();
    second->Release();

    // Once every reference is gone the name is decoded again.
    first->Release();
    again->Release();
    IDirect3DRMTexture* reloaded = nullptr;
    ASSERT_EQ(rm_->LoadTexture(a.c_str(), &reloaded), 0);
    EXPECT_EQ(rt::textureInfo(reloaded).width, 7);
    reloaded->Release();
    other->Release();
    // A texture that outlives its root stays usable and is freed on its own.
    IDirect3DRM* shortLived = nullptr;
    ASSERT_EQ(Direct3DRMCreate(&shortLived), 0);
    IDirect3DRMTexture* kept = nullptr;
    ASSERT_EQ(shortLived->LoadTexture(b.c_str(), &kept), 0);
    shortLived->Release();
    EXPECT_EQ(rt::textureInfo(kept).width, 3);
    kept->Release();
}

// The decoded pictures of one root stay within the budget: a picture that would cross it is
// refused from its announced size, before its pixels are decoded, and named in the reason.
TEST_F(TextureLoader, DecodedPixelBudgetIsCheckedBeforeDecoding) {
    auto le32 = [](QByteArray& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Headers of a 16384 x 16384 24-bit BMP (exactly the budget when decoded), no pixels.
    QByteArray announces("BM");
    for (std::uint32_t v : {54u + 16384u * 16384u * 3u, 0u, 54u, 40u, 16384u, 16384u})
        le32(announces, v);
    le32(announces, 1u | (24u << 16));
    for (int i = 0; i < 6; ++i)
        le32(announces, 0);
    const std::string big = writeBytes("big.bmp", announces);
    const std::string small = writeImage("small.bmp", 2, 2, "BMP");

    IDirect3DRMTexture* t = nullptr;
    ASSERT_EQ(rm_->LoadTexture(small.c_str(), &t), 0);
    IDirect3DRMTexture* over = nullptr;
    EXPECT_EQ(rm_->LoadTexture(big.c_str(), &over), D3DRMERR_OUTOFMEMORY);
    EXPECT_EQ(over, nullptr);
    EXPECT_NE(std::string(rm_->GetLoadTextureError()).find("16384 x 16384"), std::string::npos)
        << rm_->GetLoadTextureError();
    EXPECT_NE(std::string(rm_->GetLoadTextureError()).find("1024 MiB"), std::string::npos);
    // A fresh root has its whole budget: the announced picture fits, and only its missing
    // pixels refuse it.
    IDirect3DRM* fresh = nullptr;
    ASSERT_EQ(Direct3DRMCreate(&fresh), 0);
    EXPECT_EQ(fresh->LoadTexture(big.c_str(), &over), D3DRMERR_BADFILE);
    EXPECT_EQ(std::string(fresh->GetLoadTextureError()).find("MiB"), std::string::npos)
        << fresh->GetLoadTextureError();
    fresh->Release();
    // A success clears the reason.
    IDirect3DRMTexture* same = nullptr;
    ASSERT_EQ(rm_->LoadTexture(small.c_str(), &same), 0);
    EXPECT_STREQ(rm_->GetLoadTextureError(), "");
    same->Release();
    t->Release();
}

// File names are bytes: a Latin-1 name loads, a name beginning with ':' is a file (Qt would
// look it up among its resources), and what Qt's image libraries say about a broken file
// ends up in the reason instead of on the terminal.
TEST_F(TextureLoader, NamesAreBytesAndQtWarningsGoIntoTheReason) {
    QFile plain(QString::fromStdString(writeImage("plain.bmp", 2, 2, "BMP")));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QByteArray bytes = plain.readAll();
    const std::string folder = dir_.path().toStdString();
    for (const std::string leaf : {"caf\xE9.bmp", ":colon.bmp", "\xFF\xFE.bmp"}) {
        const std::string p = folder + "/" + leaf;
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.constData(), 1, bytes.size(), f), std::size_t(bytes.size()));
        std::fclose(f);
        IDirect3DRMTexture* t = nullptr;
        EXPECT_EQ(rm_->LoadTexture(p.c_str(), &t), 0) << leaf << ": " << rm_->GetLoadTextureError();
        if (t)
            t->Release();
        if (leaf[0] != ':')
            ::unlink(p.c_str()); // QTemporaryDir cannot remove a name that is not UTF-8
    }
    // Relative ":colon.bmp", as a scene names it, from the scene's folder.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(here, 0);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    IDirect3DRMTexture* relative = nullptr;
    EXPECT_EQ(rm_->LoadTexture(":colon.bmp", &relative), 0) << rm_->GetLoadTextureError();
    EXPECT_EQ(::fchdir(here), 0);
    ::close(here);
    if (relative)
        relative->Release();

    // A PNG cut inside its image data: libpng's complaint is in the reason, not on stderr.
    QByteArray png;
    {
        QImage image(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    const std::string cut = writeBytes("cut.png", png.left(png.size() * 2 / 3));
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    const std::string errFile = path("stderr.txt");
    const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);
    ::dup2(errFd, 2);
    IDirect3DRMTexture* t = nullptr;
    const HRESULT status = rm_->LoadTexture(cut.c_str(), &t);
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(errFd);
    EXPECT_LT(status, 0);
    const std::string reason = rm_->GetLoadTextureError();
    EXPECT_NE(reason.find("libpng"), std::string::npos) << reason;
    QFile printed(QString::fromStdString(errFile));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll(), QByteArray()) << "nothing printed beside the reason";
}

} // namespace
