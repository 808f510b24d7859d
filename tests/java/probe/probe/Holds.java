package probe;

import java.awt.Frame;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.IOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.concurrent.CountDownLatch;

/**
 * An application that holds what real ones hold while it runs: a lock on the file its first argument
 * names (FileChannel.tryLock), a listening socket on the port of its second, and a window titled
 * "holds". Once its window shows it prints "READY <process id> lock=<got it> port=<bound or the
 * exception>" and reads a line from standard input: "restart" ends it with System.exit(9), anything
 * else with System.exit(0).
 */
public final class Holds {
    public static void main(String[] args) throws Exception {
        FileChannel file = FileChannel.open(Path.of(args[0]), StandardOpenOption.CREATE, StandardOpenOption.WRITE);
        boolean locked = file.tryLock() != null;
        String port;
        try {
            new ServerSocket(Integer.parseInt(args[1]), 1, InetAddress.getLoopbackAddress());
            port = "bound";
        } catch (IOException e) {
            port = e.getClass().getSimpleName();
        }
        CountDownLatch shown = new CountDownLatch(1);
        Frame frame = new Frame("holds");
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowOpened(WindowEvent e) {
                shown.countDown();
            }
        });
        frame.setSize(200, 100);
        frame.setVisible(true);
        shown.await();
        System.out.println("READY " + ProcessHandle.current().pid() + " lock=" + locked + " port=" + port);
        System.out.flush();
        StringBuilder line = new StringBuilder();
        for (int c; (c = System.in.read()) != -1 && c != '\n';) line.append((char) c);
        System.exit(line.toString().equals("restart") ? 9 : 0);
    }
}
