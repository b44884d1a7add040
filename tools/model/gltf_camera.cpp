/*
 * Adds a perspective camera to a .gltf or .glb file and writes the file back in place. The JSON is
 * parsed and extended with a camera, a node that carries it and a reference from the default scene
 * to that node, and empty top-level arrays are removed. For .glb, the first chunk must be JSON: it
 * is replaced by the new, space-padded JSON, and every byte after it is copied unchanged behind a
 * rebuilt header. viewerCamera derives the vertical field of view from the window's shape.
 */
#include "tools/model/gltf_camera.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <cstring>

namespace {

// A zero vector gives zero instead of a division by zero.
Vec3d unit(const Vec3d& v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0 ? Vec3d{v.x / n, v.y / n, v.z / n} : Vec3d{0, 0, 0};
}

// Rotation (x, y, z, w) that turns the camera's -z onto `forward` with +y up
// as far as it can.
QJsonArray lookRotation(const Vec3d& forward) {
    // glTF cameras look down their local -z, so the matrix's z column points away from `forward`.
    const Vec3d z = unit(Vec3d{-forward.x, -forward.y, -forward.z});
    Vec3d up{0, 1, 0};
    // Near vertical, cross(up, z) would be close to zero, so up becomes ±z, on the same side as
    // z.y.
    if (std::fabs(z.y) > 0.999)
        up = Vec3d{0, 0, z.y > 0 ? 1.0 : -1.0};
    const Vec3d x = unit(cross(up, z));
    const Vec3d y = cross(z, x);
    // Columns x, y, z of the rotation matrix -> quaternion.
    const double m00 = x.x, m01 = y.x, m02 = z.x;
    const double m10 = x.y, m11 = y.y, m12 = z.y;
    const double m20 = x.z, m21 = y.z, m22 = z.z;
    const double trace = m00 + m11 + m22;
    double qx, qy, qz, qw;
    // Each branch divides by the largest of the trace and the diagonal terms, which keeps s away
    // from zero. Example: forward (0, 0, -1) gives the identity matrix, so trace 3, s 4, qw 1 and
    // the other terms 0, the identity quaternion.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        qw = 0.25 * s;
        qx = (m21 - m12) / s;
        qy = (m02 - m20) / s;
        qz = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2;
        qw = (m21 - m12) / s;
        qx = 0.25 * s;
        qy = (m01 + m10) / s;
        qz = (m02 + m20) / s;
    } else if (m11 > m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2;
        qw = (m02 - m20) / s;
        qx = (m01 + m10) / s;
        qy = 0.25 * s;
        qz = (m12 + m21) / s;
    } else {
        const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2;
        qw = (m10 - m01) / s;
        qx = (m02 + m20) / s;
        qy = (m12 + m21) / s;
        qz = 0.25 * s;
    }
    return {qx, qy, qz, qw};
}

void addCamera(QJsonObject& root, const GltfCamera& c) {
    // Existing arrays are extended, so the new indices are the old sizes and earlier indices stay
    // valid.
    QJsonArray cameras = root["cameras"].toArray();
    const auto cameraIndex = cameras.size();
    cameras.append(QJsonObject{{"name", "sceneview"},
                               {"type", "perspective"},
                               {"perspective", QJsonObject{{"yfov", c.yfov},
                                                           {"aspectRatio", c.aspectRatio},
                                                           {"znear", c.znear},
                                                           {"zfar", c.zfar}}}});
    root["cameras"] = cameras;
    QJsonArray nodes = root["nodes"].toArray();
    const auto nodeIndex = nodes.size();
    nodes.append(QJsonObject{{"name", "sceneview camera"},
                             {"camera", static_cast<int>(cameraIndex)},
                             {"translation", QJsonArray{c.eye.x, c.eye.y, c.eye.z}},
                             {"rotation", lookRotation(sub(c.target, c.eye))}});
    root["nodes"] = nodes;
    QJsonArray scenes = root["scenes"].toArray();
    // With no "scene" key, scene 0 is the default. An index out of range still adds the camera and
    // node, but no scene refers to the node.
    const int sceneIndex = root.contains("scene") ? root["scene"].toInt() : 0;
    // With no scenes at all, an empty one is made so the node belongs to a scene.
    if (scenes.isEmpty())
        scenes.append(QJsonObject{});
    if (sceneIndex >= 0 && sceneIndex < scenes.size()) {
        QJsonObject scene = scenes[sceneIndex].toObject();
        QJsonArray sceneNodes = scene["nodes"].toArray();
        sceneNodes.append(static_cast<int>(nodeIndex));
        scene["nodes"] = sceneNodes;
        scenes[sceneIndex] = scene;
    }
    root["scenes"] = scenes;
}

// Reads a little-endian 32-bit value, so le32("JSON") gives the chunk-type tag in the same byte
// order as the file.
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

QByteArray le32Bytes(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

} // namespace

GltfCamera viewerCamera(const Vec3d& eye, const Vec3d& target, int width, int height) {
    GltfCamera c;
    c.eye = eye;
    c.target = target;
    c.aspectRatio = static_cast<double>(width) / height;
    // Half the shorter side sees tan 0.5; glTF's yfov is the vertical angle.
    const double halfShort = 0.5;
    // Example: 800 x 600 gives halfVertical 0.5 and yfov 2 atan 0.5 ≈ 0.927 rad. 600 x 800 gives
    // 0.5 · 800 / 600 ≈ 0.667 and yfov ≈ 1.176 rad.
    const double halfVertical = width >= height ? halfShort : halfShort * height / width;
    c.yfov = 2.0 * std::atan(halfVertical);
    return c;
}

bool addGltfCamera(const std::string& path, const GltfCamera& camera, std::string& error) {
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path;
        return false;
    }
    const QByteArray bytes = in.readAll();
    in.close();
    // Only the "glTF" magic marks a binary file; anything else is parsed as JSON text.
    const bool binary = bytes.startsWith("glTF");
    QByteArray json = bytes;
    QByteArray rest;
    if (binary) {
        // The 12-byte header is followed by the first chunk's length at offset 12, its type at 16
        // and its data from 20.
        if (bytes.size() < 20 || le32(bytes.constData() + 16) != le32("JSON")) {
            error = path + " is not a binary glTF";
            return false;
        }
        const std::uint32_t jsonLength = le32(bytes.constData() + 12);
        // bytes.size() is at least 20 here, so the subtraction cannot wrap.
        if (jsonLength > static_cast<std::uint32_t>(bytes.size()) - 20) {
            error = path + ": JSON chunk longer than the file";
            return false;
        }
        json = bytes.mid(20, static_cast<qsizetype>(jsonLength));
        rest = bytes.mid(20 + static_cast<qsizetype>(jsonLength));
    }
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        error = path + ": " + parseError.errorString().toStdString();
        return false;
    }
    QJsonObject root = doc.object();
    addCamera(root, camera);
    // A scene without meshes leaves empty arrays (buffers, ...), which glTF
    // does not allow: an absent array says the same.
    // An empty buffer (byteLength 0) is not allowed either.
    for (const QString& key : root.keys())
        if (root[key].isArray() && root[key].toArray().isEmpty())
            root.remove(key);
    // Buffers are removed whenever no bufferViews remain, whatever their size.
    if (!root.contains("bufferViews"))
        root.remove("buffers");
    QByteArray out =
        QJsonDocument(root).toJson(binary ? QJsonDocument::Compact : QJsonDocument::Indented);
    if (binary) {
        // GLB chunk lengths must be multiples of 4, and the JSON chunk is padded with spaces.
        while (out.size() % 4 != 0)
            out.append(' ');
        // The total is the 12-byte file header, the 8-byte JSON chunk header, the JSON and `rest`,
        // which keeps its own chunk headers.
        QByteArray glb = "glTF" + le32Bytes(2) +
                         le32Bytes(static_cast<std::uint32_t>(20 + out.size() + rest.size())) +
                         le32Bytes(static_cast<std::uint32_t>(out.size())) + "JSON" + out + rest;
        out = glb;
    }
    QSaveFile save(QString::fromStdString(path));
    // QSaveFile replaces the file only on commit, so a failed write leaves the original file as it
    // was.
    if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
