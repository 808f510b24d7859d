package probe;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import javax.xml.parsers.DocumentBuilderFactory;

/**
 * Report, after a use of the application that loads a few hundred more of the JDK's classes (an XML
 * parser reads a document) when the property probe.use is "more": a start that the user used further
 * than the one before, with the same options. Ends with the status the property probe.status names.
 */
public final class Uses {
    public static void main(String[] args) throws Exception {
        if ("more".equals(System.getProperty("probe.use"))) {
            DocumentBuilderFactory.newInstance().newDocumentBuilder()
                    .parse(new ByteArrayInputStream("<a><b c='d'/></a>".getBytes(StandardCharsets.UTF_8)));
        }
        Report.main(args);
        System.exit(Integer.parseInt(System.getProperty("probe.status", "0")));
    }
}
