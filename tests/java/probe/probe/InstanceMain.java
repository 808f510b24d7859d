package probe;

/** Has a main(String[]) that is not static. */
public final class InstanceMain {
    public void main(String[] args) {
        System.out.println("instance main ran");
    }
}
