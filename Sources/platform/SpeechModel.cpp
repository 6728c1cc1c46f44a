/*
 * Looks for a complete speech model under each known root in turn and returns the paths of the
 * first one found.
 */
#include "platform/SpeechModel.h"

#include <QFileInfo>

namespace platform {

namespace {

// Where the distribution's US-English model is installed, then a local build's.
constexpr const char* kSpeechModelRoots[] = {"/usr/share/pocketsphinx/model/en-us",
                                             "/usr/local/share/pocketsphinx/model/en-us"};

}  // namespace

std::optional<SpeechModel> installedSpeechModel() {
  for (const char* root : kSpeechModelRoots) {
    const QString base = QString::fromLatin1(root);
    SpeechModel model{base + QStringLiteral("/en-us"), base + QStringLiteral("/cmudict-en-us.dict"),
                      base + QStringLiteral("/en-us.lm.bin")};
    // The acoustic model is a folder, so its mdef file stands for it. A root lacking one part is
    // passed over whole, so parts from two roots are never mixed.
    if (QFileInfo(model.acoustic + QStringLiteral("/mdef")).isFile() && QFileInfo(model.dictionary).isFile() &&
        QFileInfo(model.language).isFile()) {
      return model;
    }
  }
  return std::nullopt;
}

}  // namespace platform
