// The splash screen the java command shows for "-splash:", through the JDK's own splash library, so
// that java.awt.SplashScreen in the VM finds the same splash.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// The library's C functions. Those a JRE's library lacks are null: no JDK 8 library has the scale
// functions. SplashInit returns the display's state since JDK 9 and nothing before, so its result
// is not read; SplashLoadMemory refuses the image when there is no display.
struct SplashLibrary {
    void (*init)();
    int (*loadMemory)(void* data, int size);
    void (*close)();
    void (*setFileJarName)(const char* fileName, const char* jarName);
    void (*setScaleFactor)(float scaleFactor);
    int (*scaledNameMaxPostfixLength)(const char* fileName);
    unsigned char (*scaledImageName)(const char* jarName, const char* fileName, float* scaleFactor,
                                     char* scaledName, size_t scaledNameLength);
};

template <typename Function>
void find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(platform::findSymbol(library, name));
    if (!function && tracing()) trace(std::string("splash screen: the library has no ") + name);
}

SplashLibrary findFunctions(void* library) {
    SplashLibrary splash{};
    find(library, "SplashInit", splash.init);
    find(library, "SplashLoadMemory", splash.loadMemory);
    find(library, "SplashClose", splash.close);
    find(library, "SplashSetFileJarName", splash.setFileJarName);
    find(library, "SplashSetScaleFactor", splash.setScaleFactor);
    find(library, "SplashGetScaledImgNameMaxPstfixLen", splash.scaledNameMaxPostfixLength);
    find(library, "SplashGetScaledImageName", splash.scaledImageName);
    return splash;
}

// The image file for the screen's scale by the library's own naming rule ("splash@2x.png"), with its
// scale; `image` itself at scale 1 when the library names none or cannot scale.
std::string scaledImage(const SplashLibrary& splash, const std::string& image, const std::string& libraryName,
                        float& scale) {
    scale = 1;
    if (!splash.setScaleFactor || !splash.scaledNameMaxPostfixLength || !splash.scaledImageName) return image;
    const int length = splash.scaledNameMaxPostfixLength(libraryName.c_str());
    if (length <= 0) return image;
    std::string scaled(static_cast<size_t>(length), '\0');
    if (!splash.scaledImageName(nullptr, libraryName.c_str(), &scale, &scaled[0], scaled.size())) {
        scale = 1;
        return image;
    }
    scaled.resize(std::strlen(scaled.c_str()));
    // The library names the file in the spelling it was given, the ANSI code page on Windows.
    return platform::ansiToUtf8(scaled);
}

// The largest image file taken. A splash image is some kilobytes, and a photograph that fills a 4K
// screen a few megabytes; the bound keeps a mistaken name (a disk image, a video) from filling a
// 32-bit launcher's address space or holding the start while it is read.
constexpr uint64_t kLargestImage = 16 << 20;

// The file's bytes, read by its UTF-8 name, so that a folder outside the ANSI code page holds no
// image back. False, with the reason traced, for a file that cannot be read, is no regular file (a
// device or pipe that may never send) or is larger than kLargestImage.
bool readImage(const std::string& name, std::string& bytes) {
    std::string failure;
    if (platform::readRegularFile(name, kLargestImage, bytes, failure)) return true;
    if (tracing()) trace("splash screen: the image " + name + " " + failure + "; no splash");
    return false;
}

}  // namespace

void showSplashScreen(const std::string& vmDirectory, const std::string& image, const VmOptions& vmOptions) {
    if (makesAwtHeadless(vmOptions)) {
        if (tracing()) trace("splash screen: none, as -Djava.awt.headless=true makes AWT headless");
        return;
    }
    const unsigned long start = tracing() ? platform::milliseconds() : 0;
    if (tracing()) trace("splash screen: image " + image);
    void* library = loadTracedLibrary(vmDirectory + platform::kDirectorySeparator + platform::kSplashLibraryName,
                                      vmDirectory, platform::loadLibraryBoundOnUse);
    if (!library) return;
    const SplashLibrary splash = findFunctions(library);
    if (!splash.init || !splash.loadMemory) return;
    // The java command's order: the library first, then the scaled image, its scale and the image;
    // the name is handed over last, in the spelling the VM options use.
    splash.init();
    const std::string libraryName = platform::toVmOptionEncoding(platform::spellableInVmOptions(image));
    float scale = 1;
    const std::string shown = scaledImage(splash, image, libraryName, scale);
    if (tracing() && shown != image)
        trace("splash screen: scale " + std::to_string(static_cast<long>(scale * 100)) + "%, image " + shown);
    std::string bytes;
    if (!readImage(shown, bytes)) {
        if (splash.close) splash.close();
        return;
    }
    if (shown != image) splash.setScaleFactor(scale);
    const int loaded = splash.loadMemory(&bytes[0], static_cast<int>(bytes.size()));
    if (splash.setFileJarName) splash.setFileJarName(libraryName.c_str(), nullptr);
    if (tracing())
        trace("splash screen: " + std::to_string(bytes.size()) + " bytes handed over, " +
              (loaded ? "shown" : "refused (not an image the library decodes, or no display)") + ", after " +
              std::to_string(platform::milliseconds() - start) + " ms");
}
