#pragma once
// Renders every skinned control in each of its states with one set of looks and texts, so that a person
// (or the operators' render tool) can look at the result as pictures.

#include "ui/ApplyLook.h"

#include <QImage>
#include <QString>
#include <vector>

namespace ui {

struct GalleryPicture {
    QString name; // file name stem, e.g. "button-kind2-hover"
    QImage image;
};

struct GalleryInput {
    LoginSkin skin;
    LanguageChoices languages;
    // A four-strip picture for the strip button; a generated one when null.
    QImage stripPicture;
};

std::vector<GalleryPicture> RenderGallery(const GalleryInput& input);

// Writes each picture as <folder>/<prefix><name>.png; false when a file cannot be written.
bool SaveGallery(const std::vector<GalleryPicture>& pictures, const QString& folder, const QString& prefix);

} // namespace ui
