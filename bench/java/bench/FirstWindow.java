package bench;

import com.zem.common.model.system.ZemSystem;
import java.awt.BorderLayout;
import java.awt.Graphics;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JTable;
import javax.swing.JTextField;
import javax.swing.JToolBar;
import javax.swing.SwingUtilities;
import javax.swing.table.DefaultTableModel;

/**
 * The desktop application the launchers are timed with under a virtual display: it builds a small
 * window (menu, tool bar, table, text field, status line), shows it, and exits once the window has
 * been painted for the first time, so that the time to its exit is the time a user waits for the
 * first window. It prints one line with what it saw, as bench.Hello does.
 */
public final class FirstWindow {
    private FirstWindow() {}

    public static void main(String[] args) {
        SwingUtilities.invokeLater(() -> show(args));
    }

    private static void show(String[] args) {
        JFrame frame = new JFrame(System.getProperty("bench.title", "Bench"));
        frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
        frame.setJMenuBar(menuBar());

        JToolBar tools = new JToolBar();
        tools.add(new JButton("New"));
        tools.add(new JButton("Open"));
        tools.add(new JTextField("search", 20));

        DefaultTableModel rows = new DefaultTableModel(new Object[] {"Name", "Size", "Modified"}, 0);
        for (int row = 0; row < 40; row++) {
            rows.addRow(new Object[] {"item " + row, row * 1024, "2026-12-13"});
        }

        // The first paint of the content is the moment the window is on screen; the exit is queued
        // behind it so that the painting it belongs to completes.
        JPanel content = new JPanel(new BorderLayout()) {
            private boolean painted;

            @Override
            protected void paintComponent(Graphics graphics) {
                super.paintComponent(graphics);
                if (!painted) {
                    painted = true;
                    SwingUtilities.invokeLater(() -> exitShown(frame, args));
                }
            }
        };
        content.add(tools, BorderLayout.NORTH);
        content.add(new JScrollPane(new JTable(rows)), BorderLayout.CENTER);
        content.add(new JLabel("Ready"), BorderLayout.SOUTH);
        frame.setContentPane(content);
        frame.setSize(640, 480);
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }

    private static JMenuBar menuBar() {
        JMenuBar bar = new JMenuBar();
        for (String name : new String[] {"File", "Edit", "View", "Help"}) {
            JMenu menu = new JMenu(name);
            menu.add(new JMenuItem(name + " item"));
            bar.add(menu);
        }
        return bar;
    }

    private static void exitShown(JFrame frame, String[] args) {
        StringBuilder line = new StringBuilder("window");
        for (String argument : args) line.append(' ').append(argument);
        line.append(" shown ").append(frame.getWidth()).append('x').append(frame.getHeight());
        line.append(" from ").append(System.getProperty("user.start.dir"));
        line.append(", test mode ").append(ZemSystem.testModeCapable);
        System.out.println(line);
        System.exit(0);
    }
}
