package probe;

/** A static main that is not public: JNI finds and calls it all the same. */
public class PackageMain {
    static {
        System.out.println("initializer ran");
    }

    static void main(String[] args) {
        System.out.println("main ran");
    }
}
