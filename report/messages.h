// Every message the launcher can show, in the order a launch can meet them.
#pragma once

namespace message {

// These are printf formats: a caller passes one string for each %s, in the order of the text. As
// constexpr arrays they have internal linkage, so several source files can include them.
constexpr char kCannotChangeDirectory[] = "Cannot change current directory to %s";
constexpr char kCannotOpenConfigFile[] = "Cannot open config file %s\n";
// Has no conversion, so a path must be appended to it. Show the composed text through "%s", since
// a % in the path would otherwise be read as a conversion.
constexpr char kCannotSetPath[] = "Can't set path ";
constexpr char kCannotReadArgumentFile[] = "Cannot read argument file %s\n";
constexpr char kArgumentFilesTooLong[] = "Argument file %s takes the argument files past their bound\n";
constexpr char kOptionLacksValue[] = "Option %s needs a value\n";
constexpr char kJavaCommandOption[] = "Option %s is one the java command acts on, not the VM\n";
constexpr char kNoClassName[] = "No class name specified\n";
constexpr char kNoJvmDirectory[] = "No JVM directory specified\n";
// Takes the library first, then the path.
constexpr char kCannotLoadLibrary[] = "Can't load library %s with path %s";
constexpr char kNoCreateJavaVm[] = "Can't find JNI_CreateJavaVM\n";
constexpr char kErrorCreatingVm[] = "Error creating VM\n";
constexpr char kErrorFindingClass[] = "Error finding class %s\n";
// Takes the field first, then the class.
constexpr char kErrorFindingField[] = "Error finding static field %s for class %s\n";
constexpr char kCannotOpenJar[] = "Cannot open jar file %s\n";
constexpr char kErrorFindingMainClass[] = "Error finding main class %s\n";
constexpr char kErrorFindingMain[] = "Error finding static main method for class %s\n";
// Only the method name is filled in; the parameter list is fixed text.
constexpr char kErrorFindingHandOverMethod[] = "Error finding static method %s(String[], String)\n";
constexpr char kErrorBuildingArguments[] = "Error passing the program arguments to the VM\n";
constexpr char kOutOfMemory[] = "Out of memory\n";
// Not a failure: the one line of a dry run that found everything (LAUNCHER_DRY_RUN).
constexpr char kDryRunPassed[] = "Dry run: the VM was created and %s.main found; the application was not run\n";

}  // namespace message
