// `scenetool import` on hostile models made here: each is refused from what
// can be checked before the model library reads it (not by the time limit)
// with one line naming it, and nothing is written; no file outside the
// model's folder tree is read into the scene; names are printed escaped.
#include "tests/models/model_test_support.h"

#include <QImage>

#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// Writes the low byte first, so 0x01020304 becomes the bytes 04 03 02 01, whatever the host's byte
// order.
std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string f32(float f) {
    // memcpy copies the float's bit pattern into an integer, which le32 then writes in
    // little-endian order.
    std::uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    return le32(v);
}

// Both headers declare 3 vertices and 1 face. The binary body stores each face as a one-byte count
// followed by 32-bit indices.
const std::string kPlyHeadBinary = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
                                   "property float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uchar int vertex_indices\n"
                                   "end_header\n";
const std::string kPlyHeadAscii = "ply\nformat ascii 1.0\nelement vertex 3\n"
                                  "property float x\nproperty float y\nproperty float z\n"
                                  "element face 1\nproperty list uchar int vertex_indices\n"
                                  "end_header\n";

// A complete one-triangle binary PLY.
std::string binaryPly() {
    // The body is 9 floats (36 bytes), then the count byte 3 and three 4-byte indices (13 bytes).
    // The full file is the header plus 49 bytes.
    std::string s = kPlyHeadBinary;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        s += f32(v);
    // std::string(1, '\3') makes the one-byte corner count that the "list uchar" property expects.
    s += std::string(1, '\3') + le32(0) + le32(1) + le32(2);
    return s;
}

std::string asciiPly() {
    // The ASCII body: three vertex lines and one face line of three corners.
    return kPlyHeadAscii + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
}

// A one-triangle glTF whose buffer is the file `uri` (36 bytes of positions).
std::string gltfWithBuffer(const std::string& uri) {
    // The buffer's declared length is 36 bytes, three VEC3 floats. There is no index accessor, so
    // the three vertices are taken in order.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
 "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
 "buffers":[{"byteLength":36,"uri":")" +
           uri + R"("}],
 "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
}

// The same 36 position bytes as the binary PLY's vertex block. As an outside buffer file, it would
// give a valid triangle if it were read.
std::string positions() {
    std::string s;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        s += f32(v);
    return s;
}

// A glTF whose nodes are given as their "children" lists; the last node
// holds the triangle (embedded buffer).
std::string gltfWithNodes(const std::vector<std::vector<unsigned>>& children) {
    // Node i becomes {"children":[...]}. For example, {{1},{}} gives
    // {"children":[1]},{"children":[],"mesh":0}. The scene's only root is node 0.
    std::string nodes;
    for (std::size_t i = 0; i < children.size(); ++i) {
        nodes += i == 0 ? "{" : ",{";
        std::string list;
        for (unsigned c : children[i])
            list += (list.empty() ? "" : ",") + std::to_string(c);
        nodes += "\"children\":[" + list + "]";
        if (i + 1 == children.size())
            nodes += ",\"mesh\":0";
        nodes += "}";
    }
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes +
           R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
 "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
 "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
}

std::string colladaWithNodes(const std::string& nodes) {
    // The `nodes` text is spliced into the visual scene. Geometry "g" is a single triangle that
    // nodes can instance by "#g".
    return R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s">)" +
           nodes + R"(</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene></COLLADA>
)";
}

// A 3MF package whose model part is `model` (an XML document).
void write3mf(const std::string& path, const std::string& model) {
    // The package is created as a new zip file at `path`.
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    // The three parts a 3MF package needs here: the content types, the root relationship to
    // /3D/3dmodel.model, and the model part itself.
    const std::pair<const char*, std::string> parts[] = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Target="/3D/3dmodel.model" Id="rel0" )"
         R"(Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>)"},
        {"3D/3dmodel.model", model}};
    for (const auto& [name, bytes] : parts) {
        // Each part is deflated at the default level. Every step is asserted, so a zip failure
        // stops write3mf at once.
        ASSERT_EQ(zipOpenNewFileInZip(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// A 3MF model of a triangle (object 1) and the given objects of components.
std::string threeMfModel(const std::string& objects, const std::string& build) {
    // Object 1 is the only mesh. Objects passed in reach it only through components, and the build
    // items choose which object is drawn.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>
<object id="1" type="model"><mesh><vertices><vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/>
<vertex x="0" y="1" z="0"/></vertices><triangles><triangle v1="0" v2="1" v3="2"/></triangles></mesh></object>
)" + objects +
           "</resources><build>" + build + "</build></model>";
}

const std::string kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// A hostile model: made in `dir` (the model's folder, inside base/a/b so
// that "../.." leaves the allowed tree), returning the model's path.
struct HostileCase {
    // The case's label, used in failure messages.
    std::string name;
    // Gets the tree's base and the model's folder, writes the model and whatever it refers to, and
    // returns the model's path.
    std::function<std::string(const std::string& base, const std::string& dir)> make;
    std::string reason; // a part of the one line's reason ("" = any reason)
};

// Returns the written path, so each `make` lambda can return it directly.
std::string put(const std::string& dir, const std::string& name, const std::string& bytes) {
    writeText(dir + "/" + name, bytes);
    return dir + "/" + name;
}

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    const std::string bin = binaryPly();
    const std::string asc = asciiPly();
    const std::string noEnd = "has no end_header";
    // Cuts at 4 bytes, at 20 bytes, or 4 bytes before the header's end. Each stops inside or
    // before "end_header\n", so the refusal must name the missing end_header.
    for (const std::size_t length : {std::size_t{4}, std::size_t{20}, kPlyHeadBinary.size() - 4})
        cases.push_back({"binary PLY cut at " + std::to_string(length),
                         [bin, length](const std::string&, const std::string& d) {
                             return put(d, "cut.ply", bin.substr(0, length));
                         },
                         noEnd});
    // Header plus 10 cuts inside the vertex data. bin.size() - 14 ends one byte before the vertex
    // block ends. Both cut the body short.
    for (const std::size_t length : {kPlyHeadBinary.size() + 10, bin.size() - 14})
        cases.push_back({"binary PLY cut at " + std::to_string(length),
                         [bin, length](const std::string&, const std::string& d) {
                             return put(d, "cut.ply", bin.substr(0, length));
                         },
                         "cut short"});
    for (const std::size_t length : {std::size_t{20}, kPlyHeadAscii.size() - 3})
        cases.push_back({"ascii PLY cut at " + std::to_string(length),
                         [asc, length](const std::string&, const std::string& d) {
                             return put(d, "cut.ply", asc.substr(0, length));
                         },
                         noEnd});
    // Header plus 7 keeps "0 0 0\n1", a body cut partway through the second vertex.
    cases.push_back({"ascii PLY cut after its header",
                     [asc](const std::string&, const std::string& d) {
                         return put(d, "cut.ply", asc.substr(0, kPlyHeadAscii.size() + 7));
                     },
                     "cut short"});
    // This case is added only when the assimp test models folder is found.
    if (const std::string models = assimpModelsDir(); !models.empty())
        cases.push_back({"head of assimp-testmodels' cube_binary.ply",
                         [models](const std::string&, const std::string& d) {
                             return put(
                                 d, "cube_binary.ply",
                                 readFileBytes(models + "/PLY/cube_binary.ply").substr(0, 111));
                         },
                         noEnd});
    cases.push_back(
        {"sparse PLY of 2 GiB with a valid header",
         [](const std::string&, const std::string& d) {
             // 2 GiB over 12 bytes per vertex gives 178956970 vertices. The header is valid for a
             // file of that size.
             const std::uint64_t vertices = (2ULL << 30) / 12;
             const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                                        std::to_string(vertices) +
                                        "\nproperty float x\nproperty float y\nproperty float z\n"
                                        "element face 0\nproperty list uchar int vertex_indices\n"
                                        "end_header\n";
             const std::string path = put(d, "sparse.ply", header);
             // truncate lengthens the file to header + vertices*12 bytes without writing the data.
             // The size matches the header, so only the file being sparse is left to refuse.
             EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + vertices * 12)),
                       0);
             return path;
         },
         "sparse"});
    cases.push_back({"glTF buffer that is a FIFO",
                     [](const std::string&, const std::string& d) {
                         // A FIFO named as the buffer. Opening it to read would wait for a writer,
                         // so the refusal must come from its file type.
                         EXPECT_EQ(::mkfifo((d + "/buffer.bin").c_str(), 0600), 0);
                         return put(d, "fifo.gltf", gltfWithBuffer("buffer.bin"));
                     },
                     "'buffer.bin' is not a regular file"});
    cases.push_back({"OBJ material library that is a FIFO",
                     [](const std::string&, const std::string& d) {
                         EXPECT_EQ(::mkfifo((d + "/lib.mtl").c_str(), 0600), 0);
                         return put(d, "fifo.obj", "mtllib lib.mtl\n" + kTriangleObj);
                     },
                     "'lib.mtl' is not a regular file"});
    cases.push_back({"glTF buffer two folders up",
                     [](const std::string& base, const std::string& d) {
                         writeText(base + "/secret.bin", positions());
                         return put(d, "up.gltf", gltfWithBuffer("../../secret.bin"));
                     },
                     "is outside the model's folder"});
    cases.push_back({"glTF buffer by absolute path",
                     [](const std::string& base, const std::string& d) {
                         writeText(base + "/secret.bin", positions());
                         return put(d, "absolute.gltf", gltfWithBuffer(base + "/secret.bin"));
                     },
                     // The library looks for it under the model's folder.
                     "secret.bin"});
    cases.push_back(
        {"glTF buffer through a link leaving the folder",
         [](const std::string& base, const std::string& d) {
             writeText(base + "/secret.bin", positions());
             // The link sits inside the model's folder, but what it leads to lies in base, outside
             // the tree.
             EXPECT_EQ(::symlink((base + "/secret.bin").c_str(), (d + "/linked.bin").c_str()), 0);
             return put(d, "linked.gltf", gltfWithBuffer("linked.bin"));
         },
         "is outside the model's folder"});
    cases.push_back({"OBJ material library two folders up",
                     [](const std::string& base, const std::string& d) {
                         writeText(base + "/lib.mtl", "newmtl m\nKd 1 0 0\n");
                         return put(d, "up.obj", "mtllib ../../lib.mtl\n" + kTriangleObj);
                     },
                     "is outside the model's folder"});
    {
        // 4 nodes a level, each naming the 4 of the next: 4^30 instances.
        std::vector<std::vector<unsigned>> web(4 * 30 + 1);
        // Each node on a level names all four nodes of the next level, and the last level names
        // node 120, which holds the mesh. The file has only 121 nodes, yet expands to 4^30
        // instances from node 0.
        for (unsigned level = 0; level < 30; ++level)
            for (unsigned k = 0; k < 4; ++k)
                for (unsigned c = 0; c < 4; ++c)
                    web[level * 4 + k].push_back(level + 1 < 30 ? (level + 1) * 4 + c : 4 * 30);
        const std::string text = gltfWithNodes(web);
        cases.push_back(
            {"glTF node web 4 wide and 30 deep",
             [text](const std::string&, const std::string& d) { return put(d, "web.gltf", text); },
             "node instances"});
    }
    {
        // Each node's only child is the next node, and only the last of the 100000 holds the mesh.
        std::vector<std::vector<unsigned>> chain(100000);
        for (unsigned i = 0; i + 1 < chain.size(); ++i)
            chain[i].push_back(i + 1);
        const std::string text = gltfWithNodes(chain);
        cases.push_back(
            {"glTF hierarchy 100000 deep",
             [text](const std::string&, const std::string& d) { return put(d, "deep.gltf", text); },
             "levels deep"});
    }
    cases.push_back({"glTF node cycle",
                     [](const std::string&, const std::string& d) {
                         // Node 0 leads to 1, 1 to 2, and 2 back to 0.
                         return put(d, "cycle.gltf", gltfWithNodes({{1}, {2}, {0}}));
                     },
                     "cycle"});
    {
        std::string nodes;
        // 100000 nested <node> elements around one instance_geometry.
        for (int i = 0; i < 100000; ++i)
            nodes += "<node>";
        nodes += R"(<instance_geometry url="#g"/>)";
        for (int i = 0; i < 100000; ++i)
            nodes += "</node>";
        const std::string text = colladaWithNodes(nodes);
        cases.push_back(
            {"COLLADA hierarchy 100000 deep",
             [text](const std::string&, const std::string& d) { return put(d, "deep.dae", text); },
             "levels deep"});
    }
    cases.push_back({"COLLADA instance_node cycle",
                     [](const std::string&, const std::string& d) {
                         return put(
                             d, "cycle.dae",
                             colladaWithNodes(R"(<node id="a"><instance_node url="#b"/></node>)"
                                              R"(<node id="b"><instance_geometry url="#g"/>)"
                                              R"(<instance_node url="#a"/></node>)"));
                     },
                     "cycle"});
    cases.push_back(
        {"3MF component cycle",
         [](const std::string&, const std::string& d) {
             const std::string path = d + "/cycle.3mf";
             // Object 2 holds object 3 and object 1, and object 3 holds object 2 again. The build
             // item names object 2.
             write3mf(path,
                      threeMfModel(R"(<object id="2" type="model"><components>)"
                                   R"(<component objectid="3"/><component objectid="1"/>)"
                                   R"(</components></object><object id="3" type="model">)"
                                   R"(<components><component objectid="2"/></components></object>)",
                                   R"(<item objectid="2"/>)"));
             return path;
         },
         "cycle"});
    {
        // 4 components an object, 20 objects deep: 4^20 instances.
        std::string objects;
        // Objects 2 to 21 each hold four components of the next id, and object 21's point at the
        // mesh object 1. The 20 levels give 4^20 triangle instances from the build item, object 2.
        for (int id = 2; id <= 21; ++id) {
            objects += "<object id=\"" + std::to_string(id) + "\" type=\"model\"><components>";
            for (int k = 0; k < 4; ++k)
                objects +=
                    "<component objectid=\"" + std::to_string(id == 21 ? 1 : id + 1) + "\"/>";
            objects += "</components></object>";
        }
        const std::string model = threeMfModel(objects, R"(<item objectid="2"/>)");
        cases.push_back({"3MF component web 4 wide and 20 deep",
                         [model](const std::string&, const std::string& d) {
                             write3mf(d + "/web.3mf", model);
                             return d + "/web.3mf";
                         },
                         "node instances"});
    }
    // 20000 `o` statements, each with one face on the shared three vertices.
    cases.push_back({"OBJ of 20000 objects",
                     [](const std::string&, const std::string& d) {
                         std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
                         for (int i = 0; i < 20000; ++i)
                             text += "o part" + std::to_string(i) + "\nf 1 2 3\n";
                         return put(d, "objects.obj", text);
                     },
                     "objects and groups"});
    cases.push_back({"OBJ face of 100000 corners",
                     [](const std::string&, const std::string& d) {
                         std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
                         // One face line whose 100000 corners cycle through vertices 1, 2, 3.
                         for (int i = 0; i < 100000; ++i)
                             text += " " + std::to_string(1 + i % 3);
                         return put(d, "corners.obj", text + "\n");
                     },
                     "corners"});
    cases.push_back({"OBJ naming its material library 10000 times",
                     [](const std::string&, const std::string& d) {
                         writeText(d + "/lib.mtl", "newmtl m\nKd 1 0 0\n");
                         std::string text;
                         // The same material library is named 10000 times before the triangle.
                         for (int i = 0; i < 10000; ++i)
                             text += "mtllib lib.mtl\n";
                         return put(d, "libraries.obj", text + kTriangleObj);
                     },
                     "material libraries"});
    return cases;
}

// base/a/b: the model's folder b, its parent a (allowed), base (not).
struct Tree {
    // base is the test's fresh folder, parent is base/a, and dir is base/a/b, the model's folder.
    std::string base, parent, dir;
};

Tree freshTree(const std::string& name) {
    Tree t;
    t.base = freshDir(name);
    t.parent = t.base + "/a";
    t.dir = t.parent + "/b";
    ::mkdir(t.parent.c_str(), 0700);
    ::mkdir(t.dir.c_str(), 0700);
    return t;
}

std::vector<std::string> treeListing(const std::string& base) {
    std::vector<std::string> all;
    std::error_code ec;
    // The listing stops at the first error. It is sorted, so two listings compare equal whatever
    // order the directory gives.
    for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        all.push_back(it->path().string());
    std::sort(all.begin(), all.end());
    return all;
}

TEST(ModelImportHostile, RefusedBeforeTheLibraryReadsWithOneLineAndNothingWritten) {
    for (const HostileCase& c : hostileCases()) {
        // Every case gets its own fresh tree, so files left by one case cannot affect the next.
        const Tree tree = freshTree("hostile");
        const std::string model = c.make(tree.base, tree.dir);
        // The listing is taken after `make`, so the later comparison catches only what the import
        // wrote.
        const std::vector<std::string> before = treeListing(tree.base);
        const ToolRun run = scenetool({"import", model, "-o", tree.dir + "/out"});
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        const std::vector<std::string> lines = run.lines();
        ASSERT_EQ(lines.size(), 1u) << c.name << ": " << run.err;
        // rfind(..., 0) == 0 tests for a prefix: the line must begin with "scenetool: <model>: ".
        EXPECT_EQ(lines[0].rfind("scenetool: " + model + ": ", 0), 0u)
            << c.name << ": " << lines[0];
        // find("") returns 0, so a case with an empty reason accepts any line.
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.name << ": " << lines[0];
        // Neither time-limit wording may appear, because the refusal must come from the checks.
        EXPECT_EQ(lines[0].find("time limit"), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_EQ(lines[0].find("took longer"), std::string::npos) << c.name << ": " << lines[0];
        EXPECT_EQ(treeListing(tree.base), before) << c.name << ": nothing written";
    }
}

// The thumbnail and the launcher's import give their answer on the same
// models (the thumbnail within its own limit, not by it).
TEST(ModelImportHostile, ThumbnailRefusesTheSameModelsWithoutWaitingForItsLimit) {
    for (const HostileCase& c : hostileCases()) {
        const Tree tree = freshTree("thumb");
        const std::string model = c.make(tree.base, tree.dir);
        const std::vector<std::string> before = treeListing(tree.base);
        // The picture path lies inside b, so a written thumbnail would show up in the listing
        // comparison.
        const std::string picture = tree.base + "/a/b/thumb.png";
        // 600 seconds is far longer than any case should take, so a refusal seen here came from
        // the checks.
        const ToolRun run = scenetool({"thumbnail", "--time-limit", "600", model, picture, "64"});
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        ASSERT_EQ(run.lines().size(), 1u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(treeListing(tree.base), before) << c.name;
    }
}

QImage solidPicture(QRgb colour) {
    // An 8x8 picture in one colour, saved wherever a case places its image.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A one-triangle OBJ with texture coordinates whose material names `image`.
std::string texturedObj(const std::string& dir, const std::string& image) {
    // Kd gives the colour the mesh keeps when its image is refused. map_Kd names the image exactly
    // as the case gives it.
    writeText(dir + "/m.mtl", "newmtl m\nKd 0.2 0.4 0.6\nmap_Kd " + image + "\n");
    return put(dir, "textured.obj",
               "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m\n"
               "f 1/1 2/2 3/3\n");
}

// The same in glTF: the image's uri (a JSON string).
std::string texturedGltf(const std::string& dir, const std::string& image) {
    std::string uri;
    // Only backslashes are doubled, to keep the reference a valid JSON string. The C++ string
    // ..\..\p.png is written as ..\\..\\p.png and read back as ..\..\p.png.
    for (char c : image)
        uri += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return put(dir, "textured.gltf",
               R"({"asset":{"version":"2.0"},"scene":0,
 "scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
 "meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],
 "materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,1],
   "baseColorTexture":{"index":0}}}],
 "textures":[{"source":0}],"images":[{"uri":")" +
                   uri + R"("}],
 "buffers":[{"byteLength":60,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAIA/"}],
 "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
              {"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}]})");
}

// The same in COLLADA: the image's init_from.
std::string texturedCollada(const std::string& dir, const std::string& image) {
    // The image reaches the triangle through surface, sampler and the lambert diffuse texture, and
    // is bound by symbol m with texture set 0.
    return put(dir, "textured.dae",
               R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_images><image id="img"><init_from>)" +
                   image + R"(</init_from></image></library_images>
<library_effects><effect id="fx"><profile_COMMON>
<newparam sid="surface"><surface type="2D"><init_from>img</init_from></surface></newparam>
<newparam sid="sampler"><sampler2D><source>surface</source></sampler2D></newparam>
<technique sid="common"><lambert><diffuse><texture texture="sampler" texcoord="uv"/></diffuse>
</lambert></technique></profile_COMMON></effect></library_effects>
<library_materials><material id="mat"><instance_effect url="#fx"/></material></library_materials>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<source id="t"><float_array id="ta" count="6">0 0 1 0 0 1</float_array>
<technique_common><accessor source="#ta" count="3" stride="2"><param name="S" type="float"/>
<param name="T" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1" material="m"><input semantic="VERTEX" source="#v" offset="0"/>
<input semantic="TEXCOORD" source="#t" offset="1" set="0"/><p>0 0 1 1 2 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node><instance_geometry url="#g">
<bind_material><technique_common><instance_material symbol="m" target="#mat">
<bind_vertex_input semantic="uv" input_semantic="TEXCOORD" input_set="0"/></instance_material>
</technique_common></bind_material></instance_geometry></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene></COLLADA>
)");
}

TEST(ModelImportHostile, ImagesOutsideTheModelsFolderAreNotReadAndTheMeshKeepsItsColour) {
    struct ImageCase {
        const char* name;
        // Places the picture and returns the reference the material gives.
        std::function<std::string(const Tree&)> place;
        // Whether the reference must be refused as lying outside the allowed folders.
        bool outside;
        bool homeIsParent = false; // $HOME set to the model's parent folder
    };
    const std::vector<ImageCase> cases = {
        {"absolute path",
         [](const Tree& t) {
             // A red picture in base lies outside the allowed tree.
             solidPicture(qRgb(255, 0, 0)).save(QString::fromStdString(t.base + "/p.png"));
             return t.base + "/p.png";
         },
         true},
        {"two folders up",
         [](const Tree& t) {
             solidPicture(qRgb(255, 0, 0)).save(QString::fromStdString(t.base + "/p.png"));
             return std::string("../../p.png");
         },
         true},
        {"two folders up with backslashes",
         [](const Tree& t) {
             solidPicture(qRgb(255, 0, 0)).save(QString::fromStdString(t.base + "/p.png"));
             // The same reference with backslash separators, so it must be caught in that form
             // too.
             return std::string("..\\..\\p.png");
         },
         true},
        {"a link in the folder leading out",
         [](const Tree& t) {
             solidPicture(qRgb(255, 0, 0)).save(QString::fromStdString(t.base + "/p.png"));
             EXPECT_EQ(::symlink((t.base + "/p.png").c_str(), (t.dir + "/link.png").c_str()), 0);
             return std::string("link.png");
         },
         true},
        {"the folder above when it is the home folder",
         [](const Tree& t) {
             // The picture sits in a, normally the allowed parent. With HOME set to a, it is
             // expected to be refused.
             solidPicture(qRgb(255, 0, 0)).save(QString::fromStdString(t.parent + "/p.png"));
             return std::string("../p.png");
         },
         true, true},
        {"a sibling folder",
         [](const Tree& t) {
             ::mkdir((t.parent + "/textures").c_str(), 0700);
             solidPicture(qRgb(255, 0, 0))
                 .save(QString::fromStdString(t.parent + "/textures/p.png"));
             return std::string("../textures/p.png");
         },
         false},
    };
    const char* home = std::getenv("HOME");
    // HOME is saved so each run's change can be undone. An unset HOME comes back as an empty one.
    const std::string savedHome = home != nullptr ? home : "";
    using Maker = std::string (*)(const std::string&, const std::string&);
    // Three model formats times six image cases make 18 imports.
    for (const Maker make : {Maker{texturedObj}, Maker{texturedGltf}, Maker{texturedCollada}})
        for (const ImageCase& c : cases) {
            const Tree tree = freshTree("image");
            const std::string reference = c.place(tree);
            const std::string model = make(tree.dir, reference);
            // HOME is changed only around the run and restored before any assertion, so a failing
            // ASSERT cannot leave it changed.
            if (c.homeIsParent)
                ::setenv("HOME", tree.parent.c_str(), 1);
            const ToolRun run = scenetool({"import", model, "-o", tree.dir + "/out", "--quiet"});
            ::setenv("HOME", savedHome.c_str(), 1);
            ASSERT_EQ(run.status, 0) << model << ", " << c.name << ": " << run.err;
            const ReadScene scene = readSceneBack(tree.dir + "/out/trans.dat");
            ASSERT_TRUE(scene.ok) << model << ", " << c.name << ": " << scene.error;
            ASSERT_EQ(scene.meshes.size(), 1u) << model << ", " << c.name;
            // The entries written into the output folder.
            const std::vector<std::string> written = folderEntries(tree.dir + "/out");
            if (c.outside) {
                const std::vector<std::string> lines = run.lines();
                ASSERT_EQ(lines.size(), 1u) << model << ", " << c.name << ": " << run.err;
                EXPECT_NE(lines[0].find("' is outside the model's folder"), std::string::npos)
                    << model << ", " << c.name << ": " << lines[0];
                // Named as the model names it (the library may turn its separators).
                EXPECT_NE(lines[0].find(reference.substr(reference.find_last_of("/\\") + 1) + "'"),
                          std::string::npos)
                    << lines[0];
                // A refused image leaves a coloured mesh, not a textured one.
                EXPECT_EQ(scene.meshes[0].kind, MeshKind::coloured) << model << ", " << c.name;
                // Only the scene file may be written; the image is not copied.
                EXPECT_EQ(written, std::vector<std::string>{kSceneFileName})
                    << model << ", " << c.name;
            } else {
                EXPECT_EQ(run.err, "") << model << ", " << c.name;
                EXPECT_EQ(scene.meshes[0].kind, MeshKind::textured) << model << ", " << c.name;
                // The scene file plus the imported image make two entries.
                EXPECT_EQ(written.size(), 2u) << model << ", " << c.name;
            }
        }
}

// The model the user names may itself be a link to a folder the link's own
// folder tree does not hold: it is followed (the files it names are looked
// for beside the link, as the library looks for them).
TEST(ModelImportHostile, AModelNamedThroughALinkImports) {
    const Tree tree = freshTree("linked-model");
    const std::string model = put(tree.dir, "model.obj", kTriangleObj);
    // base/x/y lies outside the model's folder tree.
    const std::string elsewhere = tree.base + "/x/y";
    ASSERT_EQ(::mkdir((tree.base + "/x").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(model.c_str(), (elsewhere + "/link.obj").c_str()), 0);
    // Without -o, the output folder is named after the link and placed beside it: elsewhere/link.
    const ToolRun run = scenetool({"import", elsewhere + "/link.obj", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ReadScene scene = readSceneBack(elsewhere + "/link/trans.dat");
    ASSERT_TRUE(scene.ok) << scene.error;
    EXPECT_EQ(scene.meshes.size(), 1u);
}

TEST(ModelImportHostile, NamesArePrintedWithControlBytesEscaped) {
    const std::string dir = freshDir("names");
    // The name holds a newline, a title-setting escape sequence, a bell, and a clear-screen
    // sequence.
    const std::string name = "bad\nline\x1b]0;title\x07\x1b[2J.ply";
    const std::string model = dir + "/" + name;
    // The first 30 bytes of the binary header have no end_header, so both commands refuse the file
    // and print its name.
    writeText(model, kPlyHeadBinary.substr(0, 30));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", model},
          std::vector<std::string>{"thumbnail", model, dir + "/t.png", "64"}}) {
        const ToolRun run = scenetool(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.lines().size(), 1u) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
        // The expected escaped text shows the newline as \n and the control bytes as \x1b and
        // \x07.
        EXPECT_NE(run.err.find("bad\\nline\\x1b]0;title\\x07\\x1b[2J.ply"), std::string::npos)
            << run.err;
    }
}

TEST(ModelImportHostile, ANameBeginningWithADashFollowsDoubleDash) {
    const std::string dir = freshDir("dash");
    writeText(dir + "/-rf.obj", kTriangleObj);
    // Run in dir with a bare "-rf.obj", the word is taken as an option. That is a usage error
    // (status 2) whose message mentions "--".
    const ToolRun option = scenetool({"import", "-rf.obj"}, dir);
    EXPECT_EQ(option.status, 2) << option.err;
    EXPECT_NE(option.err.find("--"), std::string::npos) << option.err;
    // The refused run must not have imported anything.
    EXPECT_FALSE(pathExists(dir + "/-rf"));

    // After "--", the same word is a model name, and the output folder is dir/-rf.
    const ToolRun model = scenetool({"import", "--quiet", "--", "-rf.obj"}, dir);
    EXPECT_EQ(model.status, 0) << model.err;
    EXPECT_TRUE(readSceneBack(dir + "/-rf/trans.dat").ok);

    const ToolRun thumbnail = scenetool({"thumbnail", "--", "-rf.obj", "t.png", "64"}, dir);
    EXPECT_EQ(thumbnail.status, 0) << thumbnail.err;
    EXPECT_FALSE(QImage(QString::fromStdString(dir + "/t.png")).isNull());
}

// A scene file named like a .3mf or .zae model is a model to the thumbnail
// (as to the import and the launcher): refused by the import, not drawn.
TEST(ModelImportHostile, ThumbnailTakesZaeAnd3mfAsModels) {
    const std::string dir = freshDir("zip-models");
    // Importing a triangle gives a valid scene file to copy under model-like names.
    ASSERT_EQ(scenetool({"import", "--quiet", "--", put(dir, "t.obj", kTriangleObj)}).status, 0);
    const std::string scene = readFileBytes(dir + "/t/trans.dat");
    // MODEL.3MF checks that the extension is matched without regard to case.
    for (const char* name : {"model.3mf", "model.zae", "MODEL.3MF"}) {
        const std::string path = put(dir, name, scene);
        const ToolRun run = scenetool({"thumbnail", path, dir + "/out.png", "64"});
        EXPECT_EQ(run.status, 1) << name << ": " << run.err;
        // The message carries the thumbnail prefix and the path, so the file went down the model
        // path rather than being drawn as a scene.
        EXPECT_NE(run.err.find("scenetool thumbnail: " + path + ": "), std::string::npos)
            << run.err;
        EXPECT_FALSE(pathExists(dir + "/out.png")) << name;
    }
}

// Processes whose command line names `text`.
std::vector<pid_t> processesNaming(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        // Only numeric /proc entries are processes, so only digit names reach stoi.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readFileBytes(entry.path().string() + "/cmdline");
        // The arguments in cmdline are NUL-separated. Turning the NULs into spaces lets the search
        // match across arguments.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
    return found;
}

// A stopped import (Ctrl+C, kill, a file manager giving up on a thumbnail)
// stops its child and removes what it staged (the import's staging folder,
// the thumbnail's temporary folder); killed outright, its child dies with it.
TEST(ModelImportHostile, AStoppedImportStopsItsChildAndRemovesWhatItStaged) {
    const std::string dir = freshDir("stopped");
    // A model the library takes a while over (12000 objects), so that its
    // child is found running.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // 12000 `o` statements give the library enough work to still be running when it is found.
    for (int i = 0; i < 12000; ++i)
        text += "o part" + std::to_string(i) + "\nf 1 2 3\n";
    const std::string model = put(dir, "slow-model-to-stop.obj", text);
    // Two commands times four signals make eight runs.
    for (const bool thumbnail : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            // The run's name is the mode plus the signal's number, so each run has its own output
            // path and staging prefix.
            const std::string run = (thumbnail ? "thumb" : "out") + std::to_string(sig);
            const std::string out = dir + "/" + run;
            const std::string temporary = dir + "/tmp-" + run;
            ::mkdir(temporary.c_str(), 0700);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // In the forked process, stderr goes to /dev/null before exec. _exit(127) is
                // reached only if exec fails.
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDERR_FILENO);
                ::setenv("TMPDIR", temporary.c_str(), 1);
                if (thumbnail)
                    ::execl(SCENETOOL_PATH, SCENETOOL_PATH, "thumbnail", "--time-limit", "600",
                            model.c_str(), (out + ".png").c_str(), "64",
                            static_cast<char*>(nullptr));
                else
                    ::execl(SCENETOOL_PATH, SCENETOOL_PATH, "import", model.c_str(), "-o",
                            out.c_str(), "--quiet", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Once its child runs (two processes name the model), the child is
            // held still, so that the import cannot end before it is stopped.
            // The child counts as running once its stderr is the pipe to its
            // parent: it is set up by then.
            pid_t child = 0;
            // Polls up to 4000 times with 2 ms sleeps, about 8 seconds plus the /proc scans.
            for (int i = 0; i < 4000 && child == 0; ++i) {
                for (const pid_t p : processesNaming(model)) {
                    char link[64] = {};
                    const std::string fd2 = "/proc/" + std::to_string(p) + "/fd/2";
                    // The forked process itself is skipped. readlink gets one byte less than the
                    // buffer, so the zeroed buffer stays terminated.
                    if (p != pid && ::readlink(fd2.c_str(), link, sizeof link - 1) > 0 &&
                        std::string(link).rfind("pipe:", 0) == 0)
                        child = p;
                }
                if (child == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_NE(child, 0) << run << ": the import's child started";
            // Stopping the child first keeps the import from finishing before the signal arrives.
            ASSERT_EQ(::kill(child, SIGSTOP), 0) << run << ": the child is still running";
            // The signal goes to the command, not to the stopped child.
            ASSERT_EQ(::kill(pid, sig), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // The command must end by the signal sent, not with a normal exit.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << run << ": " << status;
            // Waits up to 200 times 10 ms for every process naming the model to be gone, including
            // the stopped child.
            for (int i = 0; i < 200 && !processesNaming(model).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(processesNaming(model).empty()) << run << ": the child is gone";
            // Neither the import's output folder nor the thumbnail picture may exist.
            EXPECT_FALSE(pathExists(out)) << run;
            EXPECT_FALSE(pathExists(out + ".png")) << run;
            // Killed outright, nothing can remove what was staged.
            if (sig == SIGKILL)
                continue;
            const std::vector<std::string> entries = folderEntries(dir);
            EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) {
                                        // An import stages in dir under "." + run + ".import-",
                                        // and the thumbnail under ".scenetool-thumbnail-". None
                                        // may remain.
                                        return e.rfind("." + run + ".import-", 0) == 0 ||
                                               e.rfind(".scenetool-thumbnail-", 0) == 0;
                                    }),
                      0)
                << run << ": the staging folder is removed";
            EXPECT_EQ(folderEntries(temporary), std::vector<std::string>{})
                << run << ": the temporary folder is removed";
        }
    }
}

// The time limit follows the work: generated models of 1 and 10 million
// triangles (as the benchmark makes them) import under the default limits.
TEST(ModelImportHostile, ModelsOfTenMillionTrianglesImportUnderTheDefaultTimeLimit) {
    // The variable must be unset so the default time limit applies.
    ASSERT_EQ(std::getenv("SCENETOOL_IMPORT_SECONDS"), nullptr);
    const std::string dir = freshDir("large");
    for (const char* triangles : {"1000000", "10000000"}) {
        for (const char* ext : {"ply", "glb"}) {
            const std::string model = dir + "/m" + triangles + "." + ext;
            // The generator gets the triangle count and the output path, and its stdout is
            // discarded.
            const std::string gen = shellQuote(BENCH_MODEL_GEN_PATH) + " " + triangles + " " +
                                    shellQuote(model) + " >/dev/null";
            ASSERT_EQ(std::system(gen.c_str()), 0) << gen;
            const ToolRun run = scenetool({"import", model, "--quiet"});
            EXPECT_EQ(run.status, 0) << model << ": " << run.err;
            ::unlink(model.c_str());
            std::filesystem::remove_all(dir + "/m" + triangles);
        }
    }
}

} // namespace
