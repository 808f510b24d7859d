package probe;

/** A main class whose static main, not public, is declared by the class it extends, where JNI finds it too. */
public final class InheritsPackageMain extends PackageMain {
    static {
        System.out.println("initializer ran");
    }
}
