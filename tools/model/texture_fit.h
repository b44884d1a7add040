// A model's texture made to fit what the viewer decodes: Qt's per-picture
// allocation limit of the running process and the engine's largest side. A
// larger picture is shrunk (keeping its proportions) so that the scene the
// import writes is one the viewer shows, instead of a scene it refuses.
#pragma once

#include <QByteArray>
#include <QImage>

#include <string>

// `bytes` (an encoded picture) or `raw` (decoded texels, when not null): left
// as they are when the viewer decodes them; else `raw` is set to the picture
// shrunk to fit, `bytes` emptied and `note` says from what size to what.
// False when the picture is too large to be shrunk here (`note` says why).
bool fitTextureForViewer(QByteArray& bytes, QImage& raw, std::string& note);

// Loads every image reader Qt has (its plugins) into the process, so that a
// picture can be decoded after the process may no longer read the plugins'
// folder (the confined import child).
void loadImageReaders();
